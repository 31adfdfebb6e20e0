#include "manager/ContentImport.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Containers.h"
#include "manager/Slot.h"
#include "manager/TokenTasks.h"

namespace corvex::manager {

namespace {

using chipcore::crypto::X509Certificate;

// The DER encoding of one certificate given as DER or PEM; empty when the bytes are neither.
std::vector<std::uint8_t> certificateDer(const std::vector<std::uint8_t>& bytes) {
    const unsigned char* p = bytes.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    if (x == nullptr) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
    }
    if (x == nullptr) return {};
    unsigned char* out = nullptr;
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
    if (p7 == nullptr) return bytes;
    unsigned char* out = nullptr;
    const int n = i2d_PKCS7(p7, &out);
    PKCS7_free(p7);
    std::vector<std::uint8_t> der;
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    return der;
}

std::string labelOf(const X509Certificate& c) {
    return c.getValue().empty() ? "" : c.commonName();
}

// One token write as a task, run by the caller's runner or here.
CK_RV runTask(Task& task, unsigned long& result, const TaskRunner& run) {
    if (run)
        run(task);
    else
        task.RunHere();
    return result;
}

CK_RV writeCertificate(Slot& slot, X509Certificate& certificate, const TaskRunner& run) {
    unsigned long rv = CKR_GENERAL_ERROR;
    ImportCertificateTask task(&slot, &certificate, &rv);
    return runTask(task, rv, run);
}

}  // namespace

std::size_t ImportOutcome::failed() const {
    std::size_t n = 0;
    for (const ImportItem& i : items)
        if (i.rv != CKR_OK) ++n;
    return n;
}

ImportOutcome importContainer(Slot& slot, const std::vector<std::uint8_t>& bytes,
                              const PasswordPrompt& password, const TaskRunner& run) {
    ImportOutcome outcome;
    if (bytes.empty()) return outcome;

    if (const std::vector<std::uint8_t> der = certificateDer(bytes); !der.empty()) {
        X509Certificate single(der);
        outcome.container = ImportOutcome::CERTIFICATE_FILE;
        outcome.items.push_back({ImportItem::CERTIFICATE, labelOf(single), writeCertificate(slot, single, run)});
        return outcome;
    }

    chipcore::crypto::Pkcs7 bundle(pkcs7Der(bytes));
    if (bundle.parse()) {
        outcome.container = ImportOutcome::PKCS7_BUNDLE;
        for (const auto& c : *bundle.getCertificates())
            outcome.items.push_back({ImportItem::CERTIFICATE, labelOf(*c), writeCertificate(slot, *c, run)});
        return outcome;
    }

    chipcore::crypto::Pkcs12 p12(bytes);
    if (!p12.hasStructure()) return outcome;
    Secret pass;
    if (password && !password(pass)) {
        outcome.container = ImportOutcome::PASSWORD_CANCELLED;
        return outcome;
    }
    if (!password || !p12.parse(pass)) {
        outcome.container = ImportOutcome::PASSWORD_REFUSED;
        return outcome;
    }
    outcome.container = ImportOutcome::PKCS12_FILE;
    for (const auto& c : *p12.getCaCertificates())
        outcome.items.push_back({ImportItem::CA_CERTIFICATE, labelOf(*c), writeCertificate(slot, *c, run)});
    X509Certificate* endEntity = p12.getCertificate();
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

}  // namespace corvex::manager
