// The restore step of the card-call wrappers, what a failed re-verification leaves, and the
// single-sign-on store of the user PIN, bound to the card's identifier.
#include <openssl/crypto.h>

#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace {

bool ssoEnabled() { return gSettings && gSettings->isSSOEnabled(); }

}  // namespace

Token::Status Token::restaureContext() {
    if (cardService->selectApplet(false) != Service::kOk) {
        const Status second = cardService->selectApplet(true);
        if (second != Service::kOk) return second;
    }
    return tokenLocation();
}

void Token::cardWasReset() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    chipcore::core::Logger::info(gLogger.get(), "The card was reset under the token: its application is selected again");
    m_cardAuthenticated.clear();
    m_adminChallenge.reset();
    lastVerifiedCredentialId = 0xFF;
    ++m_loginGeneration;
    // A log-in whose PIN is not held cannot be presented again: the user is logged out.
    for (auto& [type, entry] : loginStates)
        if (!entry.secret) entry.loggedIn = false;
    if (cardService) restaureContext();
}

// A held PIN the card refuses (changed elsewhere, blocked) is never sent again: each send would
// cost a try.
void Token::dropUserLoginAfterFailedReverification(Status status) {
    if (status != Service::kWrongPin && status != Service::kPinLengthRange && status != Service::kCredentialBlocked)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (credentialCacheAndState* entry = entryOf(CKU_USER)) clearEntry(*entry);
        lastVerifiedCredentialId = 0xFF;
    }
    removeGlobalCredential(kUserPinLabel);
}

// The store is keyed by the card's identifier; a card without one has no single sign-on.
bool Token::isGlobalCredentialSet(const std::string& label) {
    if (!ssoEnabled() || !ctxManager || !ctxManager->isSsoValid()) return false;
    const std::string card = cardId();
    if (card.empty()) return false;
    return ctxManager->isSsoCredentialSet(readerName, card, label);
}

Token::Secret Token::getGlobalCredential(const std::string& label) {
    if (!ssoEnabled() || !ctxManager || !ctxManager->isSsoValid()) return nullptr;
    const std::string card = cardId();
    if (card.empty()) return nullptr;
    std::vector<uint8_t> value;
    Secret out;
    if (ctxManager->getSsoCredential(readerName, card, label, value) && !value.empty())
        out = std::make_unique<chipcore::crypto::SecureBuffer>(value);
    OPENSSL_cleanse(value.data(), value.size());
    return out;
}

CK_RV Token::removeGlobalCredential(const std::string& label) {
    if (!ssoEnabled() || !ctxManager) return CKR_OK;
    // An entry an earlier version kept per reader goes too.
    ctxManager->removeCredential(readerName, label);
    if (ctxManager->isSsoValid()) {
        const std::string card = cardId();
        if (!card.empty()) ctxManager->removeSsoCredential(readerName, card, label);
    }
    return CKR_OK;
}

void Token::publishUserPin(const chipcore::crypto::SecureBuffer& pin) {
    if (!ssoEnabled() || !ctxManager || !ctxManager->isSsoValid()) return;
    const std::string card = cardId();
    if (card.empty()) return;
    chipcore::crypto::SecureBuffer copy(pin);
    std::vector<uint8_t> value;
    if (!copy.getValue(value)) return;
    ctxManager->removeSsoCredential(readerName, card, kUserPinLabel);
    ctxManager->addSsoCredential(readerName, card, kUserPinLabel, value);
    OPENSSL_cleanse(value.data(), value.size());
}

}  // namespace corvex::pkcs11
