/*
 * Turns the bytes of a file into token writes in two stages. openContainer recognises the format
 * by trying a certificate, then PKCS#7, then PKCS#12, and keeps the decoded content without
 * touching the token. importOpened then writes that content item by item through tasks and records
 * a result for each, going on after a failed write. Between the two, a caller can ask
 * importRefusal whether the key fits the token's limits.
 */
#include "manager/ContentImport.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Containers.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "manager/Slot.h"
#include "manager/TextHelpers.h"
#include "manager/TokenTasks.h"

namespace corvex::manager {

namespace {

using chipcore::crypto::X509Certificate;

// The DER encoding of one certificate given as DER or PEM; empty when the bytes are neither.
std::vector<std::uint8_t> certificateDer(const std::vector<std::uint8_t>& bytes) {
    // d2i_X509 works on a copy of the pointer, so the PEM attempt below can start again from the
    // first byte.
    const unsigned char* p = bytes.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    if (x == nullptr) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
    }
    if (x == nullptr) return {};
    unsigned char* out = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer itself, so it has to go back
    // through OPENSSL_free. Encoding anew also gives DEM and PEM input the same DER form.
    const int n = i2d_X509(x, &out);
    X509_free(x);
    std::vector<std::uint8_t> der;
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    return der;
}

// The DER form of a PEM PKCS#7 text; the bytes themselves otherwise.
std::vector<std::uint8_t> pkcs7Der(const std::vector<std::uint8_t>& bytes) {
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    PKCS7* p7 = bio ? PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // Bytes that are no PEM PKCS#7 text pass through unchanged, and the Pkcs7 constructor decides
    // whether they are DER. A PKCS#12 file takes this way too: it starts with a version number
    // where PKCS#7 expects an object identifier, so that decode fails and openContainer moves on.
    if (p7 == nullptr) return bytes;
    unsigned char* out = nullptr;
    const int n = i2d_PKCS7(p7, &out);
    PKCS7_free(p7);
    std::vector<std::uint8_t> der;
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    return der;
}

// An empty certificate object gives an empty label without being asked for its common name.
std::string labelOf(const X509Certificate& c) {
    return c.getValue().empty() ? "" : c.commonName();
}

// One token write as a task, run by the caller's runner or here.
CK_RV runTask(Task& task, unsigned long& result, const TaskRunner& run) {
    // The result is read as soon as the runner returns, and the task holds a pointer to the
    // caller's local variable. A runner therefore has to block until the task has finished.
    if (run)
        run(task);
    else
        task.RunHere();
    return result;
}

CK_RV writeCertificate(Slot& slot, X509Certificate& certificate, const TaskRunner& run) {
    // Starting from an error code means that a task which never stored a result is reported as
    // failed, not as written.
    unsigned long rv = CKR_GENERAL_ERROR;
    ImportCertificateTask task(&slot, &certificate, &rv);
    return runTask(task, rv, run);
}

}  // namespace

// Counts unpaired keys too, since their item carries an error code although no write was tried. A
// file with one stored CA certificate and a key without its certificate gives 1, so complete() is
// false.
std::size_t ImportOutcome::failed() const {
    std::size_t n = 0;
    for (const ImportItem& i : items)
        if (i.rv != CKR_OK) ++n;
    return n;
}

// openContainer fills at most one of these members, the one that belongs to the m_container value
// it sets. importOpened relies on that match when it dereferences bundle or p12.
struct OpenedContainer::Content {
    std::vector<std::unique_ptr<X509Certificate>> certificates;
    std::unique_ptr<chipcore::crypto::Pkcs7> bundle;
    std::unique_ptr<chipcore::crypto::Pkcs12> p12;
};

// The special members are defined here because Content is complete only in this file. A moved-from
// object keeps its m_container value but has lost its content, so it must not be passed to
// importOpened or importRefusal.
OpenedContainer::OpenedContainer() : m_content(std::make_unique<Content>()) {}
OpenedContainer::~OpenedContainer() = default;
OpenedContainer::OpenedContainer(OpenedContainer&&) noexcept = default;
OpenedContainer& OpenedContainer::operator=(OpenedContainer&&) noexcept = default;

OpenedContainer openContainer(const std::vector<std::uint8_t>& bytes, const PasswordPrompt& password) {
    OpenedContainer opened;
    if (bytes.empty()) return opened;
    OpenedContainer::Content& content = *opened.m_content;

    if (const std::vector<std::uint8_t> der = certificateDer(bytes); !der.empty()) {
        content.certificates.push_back(std::make_unique<X509Certificate>(der));
        opened.m_container = ImportOutcome::CERTIFICATE_FILE;
        return opened;
    }

    auto bundle = std::make_unique<chipcore::crypto::Pkcs7>(pkcs7Der(bytes));
    if (bundle->parse()) {
        content.bundle = std::move(bundle);
        opened.m_container = ImportOutcome::PKCS7_BUNDLE;
        return opened;
    }

    auto p12 = std::make_unique<chipcore::crypto::Pkcs12>(bytes);
    // The password is asked for only once the bytes have decoded as PKCS#12, so other files never
    // raise the prompt. Unrecognised bytes leave the container UNREADABLE.
    if (!p12->hasStructure()) return opened;
    Secret pass;
    if (password && !password(pass)) {
        opened.m_container = ImportOutcome::PASSWORD_CANCELLED;
        return opened;
    }
    // Any failure of parse() ends up here, as does a missing prompt callback. There is one attempt
    // per call, so another try means calling openContainer again.
    if (!password || !p12->parse(pass)) {
        opened.m_container = ImportOutcome::PASSWORD_REFUSED;
        return opened;
    }
    content.p12 = std::move(p12);
    opened.m_container = ImportOutcome::PKCS12_FILE;
    return opened;
}

std::string importRefusal(Slot& slot, const OpenedContainer& opened) {
    using chipcore::crypto::ECKey;
    using chipcore::crypto::RSAKey;
    const chipcore::crypto::Pkcs12* p12 = opened.m_content->p12.get();
    // Only a key that importOpened would really write is examined. Without one, the remaining
    // certificates are not subject to a key-size limit.
    if (p12 == nullptr || p12->getKey() == nullptr || !p12->keyMatchesCertificate()) return {};
    const chipcore::crypto::Key* key = p12->getKey();
    const char* type = nullptr;
    unsigned long bits = 0;
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    if (const auto* rsa = dynamic_cast<const RSAKey*>(key)) {
        type = "RSA";
        // The modulus size is converted from bytes to bits to compare with the mechanism limits:
        // 256 bytes become 2048 bits, which fits a range of 2048 to 4096, while 128 bytes become
        // 1024 and are refused.
        bits = static_cast<unsigned long>(rsa->size()) * 8;
        mechanisms = {CKM_RSA_PKCS, CKM_RSA_PKCS_KEY_PAIR_GEN};
    } else if (const auto* ec = dynamic_cast<const ECKey*>(key)) {
        type = "EC";
        bits = static_cast<unsigned long>(ec->orderBits());
        mechanisms = {CKM_ECDSA, CKM_EC_KEY_PAIR_GEN};
    } else {
        return {};
    }
    // The key's use first, its generation when the token lists only that. A token that lists no
    // mechanism at all tells nothing, and the import is left to it.
    const CK_MECHANISM_INFO* info = nullptr;
    for (CK_MECHANISM_TYPE m : mechanisms)
        if ((info = slot.mechanismInfo(m)) != nullptr) break;
    // A missing entry counts as a refusal only when the token lists other mechanisms.
    if (info == nullptr && !slot.listsMechanisms()) return {};
    if (info == nullptr) return stringformat("The token takes no %s key", type);
    if (bits < info->ulMinKeySize || bits > info->ulMaxKeySize)
        return stringformat("The token takes %s keys of %lu to %lu bits, the file's key has %lu bits", type,
                            static_cast<unsigned long>(info->ulMinKeySize),
                            static_cast<unsigned long>(info->ulMaxKeySize), bits);
    return {};
}

ImportOutcome importOpened(Slot& slot, OpenedContainer& opened, const TaskRunner& run) {
    ImportOutcome outcome;
    outcome.container = opened.m_container;
    OpenedContainer::Content& content = *opened.m_content;
    switch (opened.m_container) {
        case ImportOutcome::CERTIFICATE_FILE:
            for (const auto& c : content.certificates)
                outcome.items.push_back({ImportItem::CERTIFICATE, labelOf(*c), writeCertificate(slot, *c, run)});
            return outcome;
        case ImportOutcome::PKCS7_BUNDLE:
            for (const auto& c : *content.bundle->getCertificates())
                outcome.items.push_back({ImportItem::CERTIFICATE, labelOf(*c), writeCertificate(slot, *c, run)});
            return outcome;
        case ImportOutcome::PKCS12_FILE:
            break;
        // Unreadable files and refused or cancelled passwords return without items, and the
        // container value alone tells the caller why.
        default:
            return outcome;
    }
    chipcore::crypto::Pkcs12& p12 = *content.p12;
    for (const auto& c : *p12.getCaCertificates())
        outcome.items.push_back({ImportItem::CA_CERTIFICATE, labelOf(*c), writeCertificate(slot, *c, run)});
    X509Certificate* endEntity = p12.getCertificate();
    // The key and its certificate go into one task and share one result. A matched pair with a
    // null key falls to the next branch, and an unpaired one is only reported.
    if (p12.getKey() && p12.keyMatchesCertificate()) {
        unsigned long rv = CKR_GENERAL_ERROR;
        ImportKeyTask task(&slot, p12.getKey(), endEntity, &rv);
        outcome.items.push_back({ImportItem::KEY_AND_CERTIFICATE, labelOf(*endEntity), runTask(task, rv, run)});
    } else if (p12.keyMatchesCertificate()) {
        // The certificate came with a key of a type the token access does not take.
        outcome.items.push_back(
            {ImportItem::CERTIFICATE_WITHOUT_KEY, labelOf(*endEntity), writeCertificate(slot, *endEntity, run)});
    } else if (p12.hadUnpairedKeyOrCertificate()) {
        outcome.items.push_back({ImportItem::KEY_NOT_PAIRED, "", CKR_KEY_TYPE_INCONSISTENT});
    }
    return outcome;
}

// importRefusal is not consulted on this path. A caller who wants that check before writing calls
// openContainer and importOpened separately.
ImportOutcome importContainer(Slot& slot, const std::vector<std::uint8_t>& bytes,
                              const PasswordPrompt& password, const TaskRunner& run) {
    OpenedContainer opened = openContainer(bytes, password);
    return importOpened(slot, opened, run);
}

}  // namespace corvex::manager
