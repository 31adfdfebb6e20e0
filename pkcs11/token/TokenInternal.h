// What the token's sources share: the fixed handle ranges, the reader transaction scope and
// the card identity kept in the reader's cache.
#pragma once

#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "pkcs11/token/Token.h"

namespace corvex::pkcs11 {

inline constexpr CK_OBJECT_HANDLE kProfileHandles = 0x08000000;
inline constexpr CK_OBJECT_HANDLE kCredentialHandles = 0x08100000;
inline constexpr CK_OBJECT_HANDLE kIcaoHandles = 0x08200000;
inline constexpr CK_OBJECT_HANDLE kPersonalDataHandle = 0x08210000;
inline constexpr CK_OBJECT_HANDLE kBadgeHandles = 0x08800000;

// Key of the card identity in the reader's data store.
inline constexpr const char* kCardIdentityKey = "!CARDIDENTITY!";

class Token::Transaction {
public:
    explicit Transaction(SmApduStackMgr* mgr) : Transaction(mgr, mgr ? mgr->getStack() : nullptr) {}
    // On one of the manager's stacks (its logging layer: commands in clear).
    Transaction(SmApduStackMgr* mgr, chipcore::iso7816::ApduStack* stack) : m_mgr(mgr), m_stack(mgr ? stack : nullptr) {
        if (m_stack) {
            const uint64_t base = m_mgr->changes();
            const bool held = m_stack->beginTransaction() == 0;
            m_mgr->beginUse(base, held);
        }
    }
    ~Transaction() {
        if (m_stack) {
            m_mgr->endUse();
            m_stack->endTransaction();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    SmApduStackMgr* m_mgr;
    chipcore::iso7816::ApduStack* m_stack;
};

// The files read from the card while it lives, kept and given again to the reads that follow
// (the caller's card transaction holds for the whole of it), dropped when it ends.
class FollowReads {
public:
    explicit FollowReads(Token::Service& service) : m_service(service) { m_service.keepFollowReads(true); }
    ~FollowReads() { m_service.keepFollowReads(false); }
    FollowReads(const FollowReads&) = delete;
    FollowReads& operator=(const FollowReads&) = delete;

private:
    Token::Service& m_service;
};

// The fields of CK_TOKEN_INFO that do not change while the card stays in the reader.
struct Token::StaticInfo {
    CK_TOKEN_INFO info{};
    bool capabilitiesRead = false;
    chipcore::card::CardCapabilities capabilities;
};

// The identity recorded for the reader: the card's ATR, then its unique or serial number.
std::vector<uint8_t> identityRecord(const chipcore::core::IntBuffer<uint8_t>& atr, const std::vector<uint8_t>& number);
// True when the reader's cache holds an identity with a card number whose ATR is this one.
bool cachedIdentityMatches(CtxManager& context, const std::string& reader, const chipcore::core::IntBuffer<uint8_t>& atr);

// The answer to a PIN verification the card gave.
CK_RV verificationResult(Token::Status s);

// The vendor biometric sub-type mask of a biometric credential's templates.
CK_ULONG biometricSubtypeMask(const chipcore::datamodel::BiometricCredential& credential);

}  // namespace corvex::pkcs11
