// The token operations that run as worker tasks: each sets one status text, makes one call on a
// Slot or CryptoObject and writes its CK_RV into the caller's result cell. A body that throws,
// or a thread that does not start, leaves CKR_GENERAL_ERROR there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "manager/Secret.h"
#include "manager/Task.h"

namespace chipcore::crypto {
class Key;
class X509Certificate;
}  // namespace chipcore::crypto

namespace corvex::manager {

class Slot;
struct DeletionOutcome;
class CryptoObject;

// The part every token task shares: the result cell.
class TokenTask : public Task {
protected:
    explicit TokenTask(unsigned long* result) : m_result(result) {}
    void setResult(unsigned long rv) {
        if (m_result) *m_result = rv;
    }
    void TaskFailed() override;

private:
    unsigned long* m_result;
};

// A page's own card calls as one task: the body makes them and returns the CK_RV for the result
// cell. It uses only what the page prepared for it, never a window.
class CardCallTask : public TokenTask {
public:
    CardCallTask(const wxString& status, std::function<unsigned long()> body, unsigned long* result)
        : TokenTask(result), m_status(status), m_body(std::move(body)) {}

protected:
    ExitCode TaskStart() override;

private:
    wxString m_status;
    std::function<unsigned long()> m_body;
};

class DeleteObjectTask : public TokenTask {
public:
    // outcome (may be null) receives what stayed on the token.
    DeleteObjectTask(Slot* slot, CryptoObject* object, unsigned long* result, DeletionOutcome* outcome = nullptr)
        : TokenTask(result), m_slot(slot), m_object(object), m_outcome(outcome) {}

protected:
    ExitCode TaskStart() override;

private:
    Slot* m_slot;
    CryptoObject* m_object;
    DeletionOutcome* m_outcome;
};

class GenerateKeyTask : public TokenTask {
public:
    GenerateKeyTask(Slot* slot, const std::string& keyType, bool onlyPrivate, unsigned long* result)
        : TokenTask(result), m_slot(slot), m_keyType(keyType), m_onlyPrivate(onlyPrivate) {}

protected:
    ExitCode TaskStart() override;

private:
    Slot* m_slot;
    std::string m_keyType;
    bool m_onlyPrivate;
};

class GenerateRandomTask : public TokenTask {
public:
    GenerateRandomTask(Slot* slot, std::vector<unsigned char>* output, unsigned long* result)
        : TokenTask(result), m_slot(slot), m_output(output) {}

protected:
    ExitCode TaskStart() override;

private:
    Slot* m_slot;
    std::vector<unsigned char>* m_output;
};

class GenerateAuthenticationChallengeTask : public TokenTask {
public:
    GenerateAuthenticationChallengeTask(Slot* slot, unsigned char credentialId,
                                        std::vector<unsigned char>* challenge, unsigned long* result)
        : TokenTask(result), m_slot(slot), m_id(credentialId), m_challenge(challenge) {}

protected:
    ExitCode TaskStart() override;

private:
    Slot* m_slot;
    unsigned char m_id;
    std::vector<unsigned char>* m_challenge;
};

class ImportKeyTask : public TokenTask {
public:
    ImportKeyTask(Slot* slot, chipcore::crypto::Key* key, chipcore::crypto::X509Certificate* certificate,
                  unsigned long* result)
        : TokenTask(result), m_slot(slot), m_key(key), m_certificate(certificate) {}

protected:
    ExitCode TaskStart() override;

private:
    Slot* m_slot;
    chipcore::crypto::Key* m_key;
    chipcore::crypto::X509Certificate* m_certificate;
};

class ImportCertificateTask : public TokenTask {
public:
    ImportCertificateTask(Slot* slot, chipcore::crypto::X509Certificate* certificate, unsigned long* result)
        : TokenTask(result), m_slot(slot), m_certificate(certificate) {}

protected:
    ExitCode TaskStart() override;

private:
    Slot* m_slot;
    chipcore::crypto::X509Certificate* m_certificate;
};

class InitTokenTask : public TokenTask {
public:
    InitTokenTask(Slot* slot, const Secret& adminPassword, const std::string& label, unsigned long* result)
        : TokenTask(result), m_slot(slot), m_label(label), m_password(adminPassword) {}
    // Under the administration key, verified with the response first (Slot::initTokenUnderKey).
    InitTokenTask(Slot* slot, unsigned char keyId, const std::vector<unsigned char>& response, const std::string& label,
                  unsigned long* result)
        : TokenTask(result), m_slot(slot), m_label(label), m_keyId(keyId), m_response(response) {}
    ~InitTokenTask() override;

protected:
    ExitCode TaskStart() override;

private:
    Slot* m_slot;
    std::string m_label;
    Secret m_password;
    int m_keyId = -1;
    std::vector<unsigned char> m_response;
};

class ModifyLabelTask : public TokenTask {
public:
    // The label is read during the run: it stays valid until the task has ended.
    ModifyLabelTask(const char* label, CryptoObject* object, unsigned long* result)
        : TokenTask(result), m_object(object), m_label(label) {}

protected:
    ExitCode TaskStart() override;

private:
    CryptoObject* m_object;
    const char* m_label;
};

}  // namespace corvex::manager
