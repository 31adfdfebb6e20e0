// Credential operations by credential id for the vendor functions: state and description,
// verification, change, unblock, biometric enrolment and deletion, challenges, raw APDUs and
// the card status.
#include <openssl/crypto.h>

#include <algorithm>

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/core/Logger.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using Purpose = dm::Credential::SecretPurpose;
using SecretType = dm::Credential::SecretType;

namespace {

// Turns the card service's status into the PKCS#11 code used by most operations here. A status
// that is not listed, such as kSecurityRefusal or a failed selection, ends as CKR_GENERAL_ERROR,
// so a new status that callers must tell apart needs its own line.
CK_RV credentialResult(Token::Status s) {
    using S = chipcore::card::CardServiceInterface;
    if (s == S::kOk) return CKR_OK;
    if (s == S::kWrongPin) return CKR_PIN_INCORRECT;
    if (s == S::kPinLengthRange) return CKR_PIN_LEN_RANGE;
    if (s == S::kPinValueRefused) return CKR_PIN_INVALID;
    if (s == S::kCredentialBlocked) return CKR_PIN_LOCKED;
    return CKR_GENERAL_ERROR;
}

// Wipes the bytes before freeing them and leaves the caller's pointer null, so a second call does
// nothing. Whatever still needs the secret, followPinChange for instance, has to run before it.
void release(Token::Secret& secret) {
    if (secret) secret->clean();
    secret.reset();
}

// The 16-bit marker for an unknown usage count has to become the PKCS#11 one; widened as a plain
// number it would look like a real count. Only the usage counters pass through here, the try
// counters are copied as they come.
CK_ULONG widen(uint16_t counter) {
    return counter == chipcore::card::CredentialInfo::kUsesUnknown ? CK_UNAVAILABLE_INFORMATION : counter;
}

// The location of a credential of the service's map (none when its path is empty).
Token::Status goToCredential(chipcore::card::CardServiceInterface& service, uint8_t id) {
    auto& map = service.getCredentials();
    auto it = map.find(id);
    // An unknown id answers 0, just like a successful selection, and nothing is selected. Callers
    // that need the credential to exist check the map themselves.
    if (it == map.end() || !it->second) return 0;
    const dm::CardPath path = it->second->getPath();
    // Both parts must be empty to skip the selection: a path with directories but a file id of 0
    // is still selected.
    if (path.adfList.empty() && path.id == 0) return 0;
    return service.goToLocation(path, true);
}

// Enrolment and deletion: both credentials known, a biometric target, the authenticating
// credential verified first (verify: its location step, then the verification); each card call
// at its credential's location.
template <class Verify, class Operation>
CK_RV biometricChange(Token& token, uint8_t authId, Token::Secret& authSecret, uint8_t bioId, Verify verify,
                      Operation operation) {
    chipcore::card::CardServiceInterface& service = *token.getCardService();
    auto& map = service.getCredentials();
    // Both ids are checked before anything is sent, so a mistaken target costs no try of the
    // authenticating credential.
    if (map.empty() || !map.count(authId) || !map.count(bioId) || !map.at(bioId)) return CKR_OBJECT_HANDLE_INVALID;
    if (!dm::Credential::isBiometricCredential(map.at(bioId)->getSecretType())) return CKR_ATTRIBUTE_TYPE_INVALID;
    const Token::Status verified = token.callCardService([&] { return verify(authId, authSecret.get()); });
    // Wiped on success and failure alike; the operation below relies on the card having accepted
    // it, not on the secret itself.
    release(authSecret);
    if (verified != 0) return credentialResult(verified);
    return credentialResult(token.callCardService([&] {
        // The verification went to the authenticating credential's location, so the biometric
        // credential's own has to be selected again before the operation.
        const Token::Status l = goToCredential(service, bioId);
        return l != 0 ? l : operation(service);
    }));
}

// Called for biometric credentials only; a biometric kind without a number here is reported as
// unavailable rather than as an error.
CK_ULONG biometricType(SecretType type) {
    switch (type) {
        case SecretType::Fingerprint: return 8;
        case SecretType::FacialImage: return 9;
        case SecretType::Iris: return 10;
        default: return CK_UNAVAILABLE_INFORMATION;
    }
}

}  // namespace

// Ors one bit per entry of the credential's list, so duplicates change nothing and the order is
// irrelevant. The same subtype number gives different bits for different secret types. Example:
// fingerprint entries 5 and 9 give 0x80 | 0x40 = 0xC0, returned as 0x800000C0.
CK_ULONG biometricSubtypeMask(const dm::BiometricCredential& credential) {
    CK_ULONG mask = 0;
    const SecretType type = credential.getSecretType();
    for (const auto& entry : credential.getBioInfoList()) {
        const int32_t sub = static_cast<int32_t>(entry.bioSubType);
        if (type == SecretType::Fingerprint) {
            switch (sub) {
                case 0: mask |= 0x10000; break;
                case 5: mask |= 0x80; break;
                case 9: mask |= 0x40; break;
                case 13: mask |= 0x20; break;
                case 17: mask |= 0x10; break;
                case 21: mask |= 0x08; break;
                case 6: mask |= 0x100; break;
                case 10: mask |= 0x200; break;
                case 14: mask |= 0x400; break;
                case 18: mask |= 0x800; break;
                case 22: mask |= 0x1000; break;
                // An unlisted subtype adds no bit; if no entry of the list is known, the mask
                // stays 0.
                default: break;
            }
        } else if (type == SecretType::Iris) {
            if (sub == 0) mask |= 0x10000;
            if (sub == 1) mask |= 0x8000;
            if (sub == 2) mask |= 0x1;
        } else if (type == SecretType::FacialImage) {
            // Facial images know two cases only: subtype 0, and any other value, which shares the
            // lowest bit.
            mask |= sub == 0 ? 0x10000 : 0x1;
        }
    }
    // The top bit is set only together with at least one other, so 0 still means that nothing was
    // recognised.
    if (mask != 0) mask |= 0x80000000UL;
    return mask;
}

// Derives the vendor type number from purpose and secret type together. 255 stands for an unknown
// id, an empty entry or a pair without a number, for example a fingerprint whose purpose is not
// UserPin.
CK_ULONG getCredentialType(const dm::CredentialMap& credentials, uint8_t id) {
    auto it = credentials.find(id);
    if (it == credentials.end() || !it->second) return 255;
    const Purpose p = it->second->getSecretPurpose();
    const SecretType t = it->second->getSecretType();
    if (p == Purpose::UserPin && t == SecretType::Fingerprint) return 1;
    if (p == Purpose::UserPin && t == SecretType::Iris) return 5;
    if (p == Purpose::UserPin && t == SecretType::FacialImage) return 6;
    if (t == SecretType::Password) {
        // Administrator and PUK passwords share one number, so a caller cannot tell them apart by
        // it. A password of any unlisted purpose, the user PIN included, gives 0.
        switch (p) {
            case Purpose::Administrator:
            case Purpose::Puk: return 2;
            case Purpose::SignaturePin: return 3;
            case Purpose::SignaturePuk: return 4;
            case Purpose::DigitalSignaturePin: return 11;
            case Purpose::DigitalSignaturePuk: return 12;
            default: return 0;
        }
    }
    // Here the purpose plays no part: a challenge-response credential is 10 whatever it serves.
    if (t == SecretType::ChallengeResponse) return 10;
    return 255;
}

bool isFingerPrintBiometricCredential(chipcore::card::CardServiceInterface* service, uint8_t id) {
    if (!service) return false;
    auto& map = service->getCredentials();
    auto it = map.find(id);
    return it != map.end() && it->second && it->second->getSecretType() == SecretType::Fingerprint;
}

// Dereferences cardService without a check; the caller must have made sure that it exists.
Token::Status Token::credentialLocation(uint8_t id) { return goToCredential(*cardService, id); }

// Either output may be null and is then skipped, but the card is asked in any case. The outputs
// are written only once the card has answered, so an error leaves them untouched.
CK_RV Token::credentialStatusInfo(uint8_t id, CK_CREDENTIAL_STATUS_INFO* status, CK_CREDENTIAL_INFO* info, bool flag) {
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    auto& map = cardService->getCredentials();
    auto it = map.find(id);
    if (it == map.end() || !it->second) return CKR_OBJECT_HANDLE_INVALID;
    chipcore::card::CredentialInfo state;
    const Status s = callCardService([&] {
        const Status l = credentialLocation(id);
        if (l != Service::kOk) return l;
        // Reset inside the lambda, so each run starts from a fresh record and takes over nothing
        // from an earlier attempt.
        state = chipcore::card::CredentialInfo{};
        state.remainingTries = chipcore::card::CredentialInfo::kNoCounter;  // verified: no counter, not locked
        return cardService->getCredentialInfo(id, state, flag);
    });
    if (s != Service::kOk) return CKR_GENERAL_ERROR;
    // Widened with its sign: a state of -1 becomes all ones in CK_ULONG, the value of
    // CK_UNAVAILABLE_INFORMATION, instead of 0xFFFFFFFF in a 64-bit field.
    const CK_ULONG lifeCycle = static_cast<CK_ULONG>(static_cast<int64_t>(static_cast<int32_t>(state.state)));
    // Generic because the two structures are unrelated types that merely share these field names.
    auto counters = [&](auto& record) {
        record.ulMaxTryCounter = state.maxTries;
        record.ulTryCounterLeft = state.remainingTries;
        record.ulMaxUsageCounter = widen(state.maxUses);
        record.ulRemainingUsageCounter = widen(state.remainingUses);
        record.ulLifeCycleState = lifeCycle;
    };
    if (status) {
        counters(*status);
        status->bValidated = state.verified ? CK_TRUE : CK_FALSE;
    }
    if (info) {
        counters(*info);
        info->ulCredentialType = getCredentialType(map, id);
        info->ulBiometricType = CK_UNAVAILABLE_INFORMATION;
        info->ulBiometricSubtype = CK_UNAVAILABLE_INFORMATION;
        const SecretType type = it->second->getSecretType();
        if (dm::Credential::isBiometricCredential(type)) {
            const auto* bio = dynamic_cast<const dm::BiometricCredential*>(it->second.get());
            // An entry that says it is biometric but is not a BiometricCredential object reports
            // subtype 0, whereas a non-biometric one keeps the unavailable value set above.
            info->ulBiometricSubtype = bio ? biometricSubtypeMask(*bio) : 0;
            info->ulBiometricType = biometricType(type);
        }
    }
    return CKR_OK;
}

// The location step of credential id, then its secret, whose answer the selection claim keeps.
Token::Status Token::verifyAt(uint8_t id, chipcore::crypto::SecureBuffer* secret, uint8_t& tries) {
    // If the location step fails the secret is never sent, so no try is used up.
    const Status l = pinLocation(id);
    if (l != Service::kOk) return l;
    return verifyKept(id, secret, tries);
}

// Sends the secret without any location step: the caller must already have brought the card to the
// credential's place.
Token::Status Token::verifyKept(uint8_t id, chipcore::crypto::SecureBuffer* secret, uint8_t& tries) {
    // Read before the secret goes out; afterwards the count could already include what the command
    // itself caused. Without a stack manager it is 0.
    const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
    const Status s = cardService->authenticateCredential(id, secret, tries);
    keepVerification(id, changes, s, tries);
    return s;
}

// Enters the location first only when the stack manager's record puts the card at the place of
// adfPath; otherwise the secret is sent at once. A failed entry returns before the secret is used.
Token::Status Token::verifyAfterSkippedSelection(uint8_t id, chipcore::crypto::SecureBuffer* secret, uint8_t& tries) {
    if (smStackMgr && smStackMgr->atPlace(SmApduStackMgr::placeOf(adfPath))) {
        const Status l = enterLocation(true);
        if (l != Service::kOk) return l;
    }
    return verifyKept(id, secret, tries);
}

// Takes ownership of the secret, which is wiped once the card has answered. The remaining tries
// come back through tries.
CK_RV Token::verifyCredential(uint8_t id, Secret secret, uint8_t& tries) {
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    if (!cardService->getCredentials().count(id)) return CKR_OBJECT_HANDLE_INVALID;
    // The verification drops the challenge; the key's own right response answers it.
    const std::optional<AdminChallenge> challenge = m_adminChallenge;
    const Status s = callCardService([&] { return verifyAt(id, secret.get(), tries); });
    release(secret);
    // All three conditions count. With a challenge pending for key 3, a successful verification of
    // credential 5 does not bring it back, and neither does a wrong response for key 3.
    if (s == Service::kOk && challenge && challenge->keyId == id) {
        m_adminChallenge = challenge;
        m_adminChallenge->answered = true;
    }
    return credentialResult(s);
}

CK_RV Token::changeCredential(uint8_t id, Secret oldSecret, Secret newSecret) {
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    if (!cardService->getCredentials().count(id)) return CKR_OBJECT_HANDLE_INVALID;
    const Status s = callCardService([&] {
        const Status l = pinLocation(id);
        if (l != Service::kOk) return l;
        // Taken after the location step, so that selection is not counted among the changes handed
        // to forgetCounter.
        const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
        const Status changed = cardService->changeCredential(id, oldSecret.get(), newSecret.get());
        // This and the next call run whether or not the card accepted the change, since a refused
        // old PIN also alters what is known of the credential.
        forgetCounter(id, changes);
        notePinAnswer(id, changed);
        return changed;
    });
    release(oldSecret);
    if (s == Service::kOk) {
        // The mark is moved first because followPinChange stores pinMark(id) as the mark of the
        // PIN it holds.
        movePinMark(id);
        followPinChange(id, newSecret.get());
        invalidateTokenInfo();
        noteDescriptionPending(id);
    }
    // Released only here: followPinChange copies the new PIN out of this buffer.
    release(newSecret);
    return credentialResult(s);
}

// Brings the cached user log-in in line with a changed PIN. It does nothing unless id is the
// credential behind the CKU_USER entry, so changing a PUK or signature PIN leaves the log-in
// alone.
void Token::followPinChange(uint8_t id, const chipcore::crypto::SecureBuffer* newPin) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    credentialCacheAndState* user = entryOf(CKU_USER);
    if (!user || user->credentialId != id) return;
    // The shared copy goes even when this token is not logged in, as it would still offer the old
    // PIN.
    removeGlobalCredential(kUserPinLabel);
    if (!user->loggedIn || !user->secret) return;
    if (!newPin || newPin->getSize() == 0) {
        // The card's PIN is one this token does not hold: the log-in cannot be presented again.
        endUserLogin();
        return;
    }
    // A copy of its own, because the caller wipes newPin right after this returns.
    user->secret = std::make_unique<chipcore::crypto::SecureBuffer>(*newPin);
    m_heldPinMark = pinMark(id);
    publishUserPin(*user->secret);
}

// Only logs: the PIN change has already succeeded, and its result is not altered by a description
// still to be written.
void Token::noteDescriptionPending(uint8_t id) {
    if (cardService && cardService->isDescriptionPending(id))
        chipcore::core::Logger::warning(gLogger.get(),
                                        "The PIN of credential %u changed; its description on the card is written "
                                        "again at the next write",
                                        static_cast<unsigned>(id));
}

// Presents no unblocking secret, so whatever right the card asks for must have been established
// before. Only the two complaints about the new value get their own code; other failures give
// CKR_GENERAL_ERROR.
CK_RV Token::unblockCredential(uint8_t id, Secret newSecret) {
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    // The new secret goes right after the selection of its credential's directory.
    Status s = pinLocation(id);
    if (s == Service::kOk) {
        const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
        s = cardService->resetInitCredential(id, newSecret.get());
        forgetCounter(id, changes);
    }
    if (s == Service::kOk) {
        movePinMark(id);
        followPinChange(id, newSecret.get());
        release(newSecret);
        invalidateTokenInfo();
        return CKR_OK;
    }
    release(newSecret);
    if (s == Service::kPinLengthRange) return CKR_PIN_LEN_RANGE;
    if (s == Service::kPinValueRefused) return CKR_PIN_INVALID;
    return CKR_GENERAL_ERROR;
}

// Presents the unblocking secret, then resets or unblocks the target, all within one transaction.
// Both secrets are owned here and wiped on the way out.
CK_RV Token::unblockCredential(uint8_t unblockId, Secret unblockSecret, uint8_t targetId, Secret newSecret) {
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    auto& map = cardService->getCredentials();
    if (!map.count(unblockId) || !map.count(targetId)) {
        release(unblockSecret);
        release(newSecret);
        return CKR_OBJECT_HANDLE_INVALID;
    }
    // The target changes only after the card took the unblocking secret in this transaction.
    if (!unblockSecret || unblockSecret->getSize() == 0) {
        release(newSecret);
        return CKR_ARGUMENTS_BAD;
    }
    uint8_t tries = 0;
    const Status verified = callCardService([&] { return verifyAt(unblockId, unblockSecret.get(), tries); });
    release(unblockSecret);
    if (verified != Service::kOk) {
        release(newSecret);
        return credentialResult(verified);
    }
    const Status s = callCardService([&] {
        // The verification left the card at the unblocking credential's location, so the target's
        // is selected anew.
        const Status l = pinLocation(targetId);
        if (l != Service::kOk) return l;
        const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
        // A new secret replaces the target's value; without one the target is only unblocked. In
        // that case followPinChange receives null and ends a user log-in held for this credential.
        const Status reset = newSecret ? cardService->resetInitCredential(targetId, newSecret.get())
                                       : cardService->unblockCredential(targetId);
        forgetCounter(targetId, changes);
        notePinAnswer(targetId, reset);
        return reset;
    });
    if (s == Service::kOk) {
        movePinMark(targetId);
        followPinChange(targetId, newSecret.get());
    }
    release(newSecret);
    // The unblocking secret (a PUK, the administration key's response) was given for this
    // unblock alone.
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Done even if the target's reset failed, so the right gained by the unblocking secret is
        // not kept for a later call.
        m_cardAuthenticated.erase(unblockId);
    }
    endCardAuthentications({unblockId});
    if (s == Service::kOk) invalidateTokenInfo();
    return credentialResult(s);
}

CK_RV Token::enrollBioCredential(uint8_t authId, Secret authSecret, uint8_t bioId, dm::Credential::eBioSubType subType,
                                 Secret templateData) {
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    uint8_t tries = 0;
    // Gives the free function biometricChange access to verifyAt and takes up the try count, which
    // this call does not report.
    auto verify = [&](uint8_t id, chipcore::crypto::SecureBuffer* secret) { return verifyAt(id, secret, tries); };
    const CK_RV rv = biometricChange(*this, authId, authSecret, bioId, verify, [&](Service& service) {
        return service.changeCredentialBiometric(bioId, subType, templateData.get());
    });
    // Also reached when the verification failed and the template was never sent.
    release(templateData);
    return rv;
}

// Same sequence as the enrolment, but no template is involved, so the authenticating secret is the
// only one to wipe.
CK_RV Token::deleteBioCredential(uint8_t authId, Secret authSecret, uint8_t bioId, dm::Credential::eBioSubType subType) {
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    uint8_t tries = 0;
    auto verify = [&](uint8_t id, chipcore::crypto::SecureBuffer* secret) { return verifyAt(id, secret, tries); };
    return biometricChange(*this, authId, authSecret, bioId, verify,
                           [&](Service& service) { return service.deleteCredentialBiometric(bioId, subType); });
}

CK_RV Token::getAuthenticationChallenge(uint8_t id, CK_BYTE* challenge, CK_ULONG* length) {
    if (!cardService || !length) return CKR_ARGUMENTS_BAD;
    // A credential in the card's map gets 8 bytes, any other id 16. The same size drives the size
    // query, the buffer check and the test of the card's answer.
    const std::size_t size = getCredentials(false).count(id) ? 8 : 16;
    // The caller's room is checked before the card is asked; a size query asks nothing.
    if (!challenge) {
        *length = size;
        return CKR_OK;
    }
    if (*length < size) {
        *length = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    Transaction transaction(smStackMgr.get());
    chipcore::card::CardCapabilities caps;
    if (!readCapabilities(caps) || !caps.flags[chipcore::card::CardCapabilities::hardwareRandomGenerator])
        return CKR_FUNCTION_NOT_SUPPORTED;
    std::vector<uint8_t> buffer(size, 0);
    // Dropped before the card is asked, so a failed request cannot leave an older challenge
    // looking current.
    m_adminChallenge.reset();
    const Status s = callCardServiceUserMode([&] { return cardService->getAuthenticateChallenge(id, buffer); });
    // An answer of another length counts as a failure; nothing is copied and the caller's length
    // stays as it was.
    if (s != Service::kOk || buffer.size() != size) return CKR_FUNCTION_FAILED;
    const auto& map = cardService->getCredentials();
    // Only an administrator's challenge-response key is remembered; verifyCredential later marks
    // this challenge as answered when the same key verifies.
    if (const auto it = map.find(id); it != map.end() && it->second &&
                                      it->second->getSecretPurpose() == dm::Credential::SecretPurpose::Administrator &&
                                      dynamic_cast<const dm::ChallengeResponseCredential*>(it->second.get()))
        m_adminChallenge = AdminChallenge{id, size};
    std::copy(buffer.begin(), buffer.end(), challenge);
    *length = size;
    return CKR_OK;
}

// A size query sends nothing and answers the command's largest answer; an answer that does not
// fit is kept and given to the same command's next call without sending it again. Raw commands
// need a login.
CK_RV Token::transmitApdu(const CK_BYTE* command, CK_ULONG commandLength, CK_BYTE* response, CK_ULONG* responseLength,
                          bool plain) {
    if (!command || commandLength == 0 || !responseLength) return CKR_ARGUMENTS_BAD;
    if (!isUserLoggedIn() && !isSOLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    // plain picks the stack from getApduStack, otherwise the one from getStack is used. The
    // transaction below is opened on the same stack that sends the command.
    chipcore::iso7816::ApduStack* stack =
        smStackMgr ? (plain ? smStackMgr->getApduStack() : smStackMgr->getStack()) : nullptr;
    if (!stack) return CKR_GENERAL_ERROR;
    const std::vector<uint8_t> bytes(command, command + commandLength);
    const chipcore::iso7816::CommandApduBuffer apdu(chipcore::core::toByteBuffer(bytes));
    // The room asked for is the expected data plus two status bytes: a command with Ne 256 answers
    // 258. A kept answer is left in place.
    if (!response) {
        *responseLength = apdu.getNe() + 2;
        return CKR_OK;
    }
    std::vector<uint8_t> answer;
    // The command must match byte for byte. Sending it twice could repeat its effect on the card,
    // so the kept answer is taken instead.
    if (!m_pendingCommand.empty() && m_pendingCommand == bytes) {
        answer = std::move(m_pendingResponse);
    } else {
        std::unique_ptr<chipcore::iso7816::ResponseApdu> rapdu;
        uint32_t rv;
        {
            // A token transaction: a command the library does not know leaves no claim behind.
            Transaction transaction(smStackMgr.get(), stack);
            rv = stack->transmit(apdu, rapdu, true);
        }
        if (rv != 0 || !rapdu) return CKR_GENERAL_ERROR;
        const chipcore::core::IntBuffer<uint8_t> data = rapdu->getRData();
        answer.assign(data.ptr(), data.ptr() + data.size());
        answer.push_back(rapdu->getSw1());
        answer.push_back(rapdu->getSw2());
    }
    // After a different command this wipes the answer kept for the earlier one; when the kept
    // answer was just taken, the buffer is already empty. Either way at most one answer is kept.
    OPENSSL_cleanse(m_pendingResponse.data(), m_pendingResponse.size());
    m_pendingResponse.clear();
    m_pendingCommand.clear();
    // Example: 10 data bytes and the status make 12; with room for 8 the caller is told 12, and
    // repeating the command with that room gets the kept bytes. If the room is still too small,
    // the answer is kept again.
    if (*responseLength < answer.size()) {
        *responseLength = answer.size();
        m_pendingCommand = bytes;
        m_pendingResponse = std::move(answer);
        return CKR_BUFFER_TOO_SMALL;
    }
    *responseLength = answer.size();
    std::copy(answer.begin(), answer.end(), response);
    // The answer may hold card secrets, so the local copy is wiped once the caller has its own.
    OPENSSL_cleanse(answer.data(), answer.size());
    return CKR_OK;
}

// Has its own mapping instead of credentialResult: a security refusal is reported as
// CKR_DATA_INVALID, which lets the caller tell it from other failures.
CK_RV Token::getCardStatus(bool& status) {
    if (!cardService) return CKR_GENERAL_ERROR;
    const Status s = cardService->getCardStatus(status);
    if (s == Service::kOk) return CKR_OK;
    if (s == Service::kSecurityRefusal) return CKR_DATA_INVALID;
    return CKR_GENERAL_ERROR;
}

}  // namespace corvex::pkcs11
