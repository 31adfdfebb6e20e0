// The import of a file's certificates and keys into a token, with an outcome for every item: a
// single certificate (DER or PEM), a PKCS#7 bundle (DER or PEM), or a PKCS#12 file opened with a
// password. A partial import is reported as such, and a certificate that comes without its key
// is imported and named, never passed over in silence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/Secret.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::manager {

class Slot;

struct ImportItem {
    enum Kind {
        CERTIFICATE,              // a certificate of a certificate file or a bundle
        CA_CERTIFICATE,           // a further certificate of a PKCS#12 file
        KEY_AND_CERTIFICATE,      // the private key with its end-entity certificate
        CERTIFICATE_WITHOUT_KEY,  // the end-entity certificate of a PKCS#12 file whose key was not taken
        KEY_NOT_PAIRED,  // a key without its certificate, or one that does not match it: not imported
    };
    Kind kind;
    // The certificate's common name.
    std::string label;
    CK_RV rv;
};

struct ImportOutcome {
    // PASSWORD_CANCELLED: the user gave no password.
    enum Container { UNREADABLE, CERTIFICATE_FILE, PKCS7_BUNDLE, PKCS12_FILE, PASSWORD_REFUSED, PASSWORD_CANCELLED };
    Container container = UNREADABLE;
    std::vector<ImportItem> items;

    std::size_t failed() const;
    bool complete() const {
        return container != UNREADABLE && container != PASSWORD_REFUSED && container != PASSWORD_CANCELLED &&
               failed() == 0;
    }
};

class Task;

// Asks for the PKCS#12 password; false when the user gave none (cancel).
using PasswordPrompt = std::function<bool(Secret& password)>;
// Runs one token write (an ImportCertificateTask or ImportKeyTask) to its end: the window
// under a progress dialog, the default on the calling thread.
using TaskRunner = std::function<void(Task& task)>;

// A file's content opened for import, nothing written yet: its certificates and, for a PKCS#12
// file opened with its password, the key.
class OpenedContainer {
public:
    OpenedContainer();
    ~OpenedContainer();
    OpenedContainer(OpenedContainer&&) noexcept;
    OpenedContainer& operator=(OpenedContainer&&) noexcept;

    // UNREADABLE, PASSWORD_REFUSED and PASSWORD_CANCELLED hold nothing to import.
    ImportOutcome::Container container() const { return m_container; }
    bool usable() const {
        return m_container == ImportOutcome::CERTIFICATE_FILE || m_container == ImportOutcome::PKCS7_BUNDLE ||
               m_container == ImportOutcome::PKCS12_FILE;
    }

private:
    friend OpenedContainer openContainer(const std::vector<std::uint8_t>&, const PasswordPrompt&);
    friend std::string importRefusal(Slot&, const OpenedContainer&);
    friend ImportOutcome importOpened(Slot&, OpenedContainer&, const TaskRunner&);
    struct Content;
    ImportOutcome::Container m_container = ImportOutcome::UNREADABLE;
    std::unique_ptr<Content> m_content;
};

// Reads the file and, for a PKCS#12 file, asks for its password and opens it. No token call.
OpenedContainer openContainer(const std::vector<std::uint8_t>& bytes, const PasswordPrompt& password);

// Why the slot's token cannot take the opened key, by the key-size bounds of the token's
// mechanism information for the key's type; empty when it can (or the file holds no key).
std::string importRefusal(Slot& slot, const OpenedContainer& opened);

// Writes the opened content into the slot's token (the caller holds the slot manager's lock and
// has logged in as needed).
ImportOutcome importOpened(Slot& slot, OpenedContainer& opened, const TaskRunner& run = {});

// openContainer, then importOpened.
ImportOutcome importContainer(Slot& slot, const std::vector<std::uint8_t>& bytes,
                              const PasswordPrompt& password, const TaskRunner& run = {});

}  // namespace corvex::manager
