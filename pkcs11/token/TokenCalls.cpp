// The restore step of the card-call wrappers, what a failed re-verification leaves, and the
// single-sign-on store of the user PIN, bound to the card's identifier, and the PIN marks that
// tell the other processes a held PIN may no longer be the card's.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "chipcore/core/MarkFile.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/SecureRandom.h"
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
    for (auto& [type, entry] : loginStates) {
        if (entry.secret || !entry.loggedIn) continue;
        entry.loggedIn = false;
        if (type == CKU_USER) ++m_loginSerial;
    }
    if (cardService) restaureContext();
}

// A held PIN the card refuses (changed elsewhere, blocked) is never sent again: each send would
// cost a try.
void Token::dropUserLoginAfterFailedReverification(Status status) {
    if (status != Service::kWrongPin && status != Service::kPinLengthRange && status != Service::kCredentialBlocked)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        endUserLogin();
    }
    removeGlobalCredential(kUserPinLabel);
}

void Token::countUserLoginEnd() {
    ++m_loginSerial;
    ++m_loginGeneration;
}

Token::UserLoginScope::UserLoginScope(Token& token)
    : m_token(token), m_loggedIn(token.isLoggedIn(CKU_USER)) {}

Token::UserLoginScope::~UserLoginScope() {
    if (m_loggedIn && !m_token.isLoggedIn(CKU_USER)) m_token.countUserLoginEnd();
}

void Token::endUserLogin() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    credentialCacheAndState* entry = entryOf(CKU_USER);
    if (entry && entry->loggedIn) countUserLoginEnd();
    if (entry) clearEntry(*entry);
    lastVerifiedCredentialId = 0xFF;
}

namespace {

// The marks live in a file of the user's private folder, whatever the cache setting: no other
// user can make or take it.
const chipcore::core::MarkFile& pinMarks() {
    static const chipcore::core::MarkFile file("pin-marks.table");
    return file;
}

// A credential's mark is the reader's, the card's and the credential reference's, the same for
// every slot and process: a card of the same number in another reader is another card.
chipcore::core::MarkFile::Key pinMarkKey(const std::string& reader, const std::string& card,
                                         uint16_t reference) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(reference));
    const std::string name = "PinMark!" + reader + "!" + card + "!" + text;
    const std::vector<uint8_t> digest =
        chipcore::crypto::Hash::SHA256(std::vector<uint8_t>(name.begin(), name.end()));
    chipcore::core::MarkFile::Key key{};
    if (digest.size() != key.size()) throw std::runtime_error("no digest of a PIN mark's name");
    std::copy(digest.begin(), digest.end(), key.begin());
    return key;
}

chipcore::core::MarkFile::Mark freshPinMark() {
    chipcore::core::MarkFile::Mark mark{};
    chipcore::crypto::SecureRandom::generateFromKernel(mark.data(), mark.size());
    return mark;
}

}  // namespace

std::vector<uint8_t> Token::pinMark(uint8_t id) {
    uint16_t reference = id;
    counterKey(id, reference);
    chipcore::core::MarkFile::Mark mark{};
    try {
        if (!pinMarks().read(pinMarkKey(readerName, cardId(), reference), freshPinMark(), mark)) {
            chipcore::core::Logger::warning(gLogger.get(), "The PIN marks cannot be read (%s)",
                                            pinMarks().path().c_str());
            return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return std::vector<uint8_t>(mark.begin(), mark.end());
}

void Token::movePinMark(uint8_t id) {
    uint16_t reference = id;
    counterKey(id, reference);
    bool moved = false;
    try {
        moved = pinMarks().write(pinMarkKey(readerName, cardId(), reference), freshPinMark());
    } catch (const std::exception&) {
    }
    if (!moved)
        chipcore::core::Logger::warning(gLogger.get(), "A PIN mark could not be moved (%s)",
                                        pinMarks().path().c_str());
}

bool Token::heldPinMayBeWrong(uint8_t id, const std::vector<uint8_t>& heldMark,
                              const chipcore::card::CredentialInfo* known) {
    // A mark that cannot be read, now or at the verification, may have moved.
    const std::vector<uint8_t> mark = pinMark(id);
    if (mark.empty() || heldMark.empty() || mark != heldMark) return true;
    chipcore::card::CredentialInfo read;
    if (!known) {
        if (stateBeforeVerification(id, read) != Service::kOk) return false;
        known = &read;
    }
    const uint8_t tries = known->remainingTries;
    if (tries == chipcore::card::CredentialInfo::kNoCounter) return false;
    const auto highest = m_highestTries.find(id);
    const uint8_t full =
        std::max<uint8_t>(known->maxTries, highest == m_highestTries.end() ? 0 : highest->second);
    // A verification leaves the counter full: one below it counts a refusal since.
    return tries < full;
}

// A write that the card refuses half-way cannot always be undone without the verification
// (a file created, its content refused): the card's state is read first, and the held PIN
// presented again when another program ended the verification.
bool Token::verifyUserBeforeWrite() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const credentialCacheAndState* entry = entryOf(CKU_USER);
    if (!entry || !entry->loggedIn || !entry->secret || !cardService) return true;
    const uint8_t id = entry->credentialId;
    chipcore::card::CredentialInfo info;
    const Status read = callCardService([&] {
        const Status l = pinLocation(id);
        if (l != Service::kOk) return l;
        info = chipcore::card::CredentialInfo{};
        return cardService->getCredentialInfo(id, info, true);
    });
    if (read != Service::kOk) return true;
    // The card showing a verification is not this log-in's when its PIN may no longer be the
    // card's (another program changed it and verified the new one): the write, and the held PIN
    // the service may pass on for a key that asks for it at each use, do not go.
    if (info.verified && heldPinMayBeWrong(id, &info)) {
        chipcore::core::Logger::info(gLogger.get(),
                                     "The PIN held for the log-in may no longer be the card's: the log-in ends");
        endUserLogin();
        removeGlobalCredential(kUserPinLabel);
        return false;
    }
    if (info.verified) return true;
    verifyUserAgain(&info);
    return isLoggedIn(CKU_USER);
}

// The card asks for the user's verification again (another program's log-out ended it, or a
// reset): the held PIN goes once more, unless something says it may be wrong (another process
// changed it or saw it refused, or the card counts a refusal since this token's verification).
// A log-in the library cannot present again (no PIN held: PIN pad, a PIN that must be changed; a
// PIN that may be wrong, or that the card refused) has ended: the user is logged out here too,
// and the call answers that verification is required.
Token::Status Token::verifyUserAgain(const chipcore::card::CredentialInfo* known) {
    Status verified = Service::kVerificationRequired;
    uint8_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        credentialCacheAndState* entry = entryOf(CKU_USER);
        if (!entry || !entry->loggedIn) return Service::kVerificationRequired;
        if (!entry->secret) {
            // Only when the card no longer holds the user's verification: a refusal that asks for
            // another credential leaves the log-in as it is.
            chipcore::card::CredentialInfo info;
            if (cardService->getCredentialInfo(entry->credentialId, info, true) != Service::kOk || !info.verified)
                endUserLogin();
            return Service::kVerificationRequired;
        }
        id = entry->credentialId;
        if (heldPinMayBeWrong(id, known)) {
            chipcore::core::Logger::info(gLogger.get(),
                                         "The PIN held for the log-in may no longer be the card's: it is not "
                                         "presented again, the log-in ends");
            endUserLogin();
        } else {
            uint8_t tries = 0;
            verified = verifyAfterSkippedSelection(id, entry->secret.get(), tries);
            if (verified == Service::kOk) return Service::kOk;
        }
    }
    if (!isLoggedIn(CKU_USER)) {
        removeGlobalCredential(kUserPinLabel);
        return Service::kVerificationRequired;
    }
    const bool refused = verified == Service::kWrongPin || verified == Service::kPinLengthRange ||
                         verified == Service::kCredentialBlocked;
    // The other processes that hold the same PIN do not present it again.
    if (verified == Service::kWrongPin || verified == Service::kCredentialBlocked) movePinMark(id);
    dropUserLoginAfterFailedReverification(verified);
    return refused ? Service::kVerificationRequired : verified;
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
