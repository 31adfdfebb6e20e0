/*
 * Implements the bodies that a Task runs for the token: each calls a Slot, a CryptoObject or the
 * page's own function and puts the return code in the caller's cell. The thread's exit code stays
 * null, so callers learn the outcome from that cell alone, and the cell must outlive the task.
 */
#include "manager/TokenTasks.h"

#include <openssl/crypto.h>

#include <wx/translation.h>

#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Slot.h"

namespace corvex::manager {

void TokenTask::TaskFailed() {
    setResult(CKR_GENERAL_ERROR);
}

wxThread::ExitCode CardCallTask::TaskStart() {
    SetStatus(m_status);
    setResult(m_body());
    return nullptr;
}

wxThread::ExitCode DeleteObjectTask::TaskStart() {
    SetStatus(wxGetTranslation("Removing object..."));
    setResult(m_slot->deleteObject(m_object, m_outcome));
    return nullptr;
}

wxThread::ExitCode GenerateKeyTask::TaskStart() {
    SetStatus(wxGetTranslation("Generating key..."));
    setResult(m_slot->generateKey(m_keyType, m_onlyPrivate));
    return nullptr;
}

wxThread::ExitCode GenerateRandomTask::TaskStart() {
    SetStatus(wxGetTranslation("Generating random..."));
    setResult(m_slot->getChallenge(*m_output));
    return nullptr;
}

wxThread::ExitCode GenerateAuthenticationChallengeTask::TaskStart() {
    SetStatus(wxGetTranslation("Generating random..."));
    setResult(m_slot->getAuthenticationChallenge(m_id, *m_challenge));
    return nullptr;
}

wxThread::ExitCode ImportKeyTask::TaskStart() {
    if (m_slot == nullptr || m_key == nullptr) return nullptr;
    SetStatus(wxGetTranslation("Importing key..."));
    std::vector<unsigned char> id;
    // The certificate is written only when the key succeeded, and with the same id vector that
    // createKey was given. The cell gets the code of the last call made.
    CK_RV rv = m_slot->createKey(m_key, m_certificate, id);
    if (rv == CKR_OK && m_certificate) rv = m_slot->createCertificate(*m_certificate, id);
    setResult(rv);
    return nullptr;
}

wxThread::ExitCode ImportCertificateTask::TaskStart() {
    if (m_slot == nullptr) return nullptr;
    SetStatus(wxGetTranslation("Importing certificate..."));
    setResult(m_certificate ? m_slot->createCertificate(*m_certificate) : CKR_ARGUMENTS_BAD);
    return nullptr;
}

wxThread::ExitCode InitTokenTask::TaskStart() {
    SetStatus(wxGetTranslation("Initializing token..."));
    // m_keyId stays -1 with the password constructor; the other one takes an unsigned char, so
    // even key id 0 is not negative and takes the branch with the response.
    setResult(m_keyId < 0 ? m_slot->initToken(m_password, m_label)
                          : m_slot->initTokenUnderKey(static_cast<unsigned char>(m_keyId), m_response, m_label));
    return nullptr;
}

InitTokenTask::~InitTokenTask() {
    // Overwrites this task's copy of the response before the vector frees it; a plain memset here
    // could be optimised away.
    OPENSSL_cleanse(m_response.data(), m_response.size());
}

wxThread::ExitCode ModifyLabelTask::TaskStart() {
    SetStatus(wxGetTranslation("Modifying label..."));
    setResult(m_object->modifyLabel(m_label ? m_label : ""));
    return nullptr;
}

}  // namespace corvex::manager
