// Access conditions: which credential an operation on a card object needs, and the rules that
// bind sets of operations to a condition.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace chipcore::datamodel {

// Condition code in acByte: 0x00 always, 0xFF never; otherwise bits 0-3 give the kind of
// verification (1: credentialID verified; 2: credentialID, or credentialAltID when non-zero) and
// bits 4-5 ask for secure messaging. Other kinds are stored unchanged and judged by the token.
class AccessCondition {
public:
    // The verification kind alone: the low four bits of an acByte (0 for always and never).
    enum CredentialStatus : uint32_t {
        NoVerification = 0,
        CredentialVerified = 1,
        CredentialOrAlternativeVerified = 2,
    };

    constexpr AccessCondition() = default;
    constexpr AccessCondition(uint8_t acByte, uint8_t credentialID, uint8_t credentialAltID)
        : acByte(acByte), credentialID(credentialID), credentialAltID(credentialAltID) {}
    constexpr AccessCondition(const AccessCondition&) = default;
    constexpr AccessCondition& operator=(const AccessCondition&) = default;
    constexpr virtual ~AccessCondition() = default;

    static const AccessCondition always;
    static const AccessCondition never;

    uint8_t acByte = 0;
    uint8_t credentialID = 0;
    uint8_t credentialAltID = 0;

    template <class Archive>
    void serialize(Archive& ar);
};

// Operations an access rule can cover: bit positions in an operation set, numbered as the
// access-mode bits of ISO/IEC 7816-15.
enum class OperationValue : uint32_t {
    Read = 0,
    Update = 1,
    Execute = 2,
    Delete = 3,
    Attribute = 4,
    PsoCds = 5,
    PsoVerify = 6,
    PsoDecipher = 7,
    PsoEncipher = 8,
    IntAuth = 9,
    ExtAuth = 10,
};

using OperationSet = std::bitset<11>;

constexpr std::size_t bitOf(OperationValue op) {
    return static_cast<std::size_t>(op);
}

class AccessConditionRule {
public:
    AccessConditionRule() = default;
    AccessConditionRule(const OperationSet& operations, const AccessCondition& condition)
        : _operations(operations), _accessCondition(condition) {}

    void operations(const OperationSet& operations) { _operations = operations; }
    OperationSet getOperations() const { return _operations; }
    void accessCondition(const AccessCondition& condition) { _accessCondition = condition; }
    AccessCondition getAccessCondition() const { return _accessCondition; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    OperationSet _operations;
    AccessCondition _accessCondition;
};

// The condition of the first rule whose set holds the operation; (1, 0, 0) when none does.
// With a non-empty sequence an operation above 10 raises std::out_of_range.
AccessCondition getAccesConditionFromACRs(OperationValue operation,
                                          const std::vector<AccessConditionRule>& rules);

// One rule for {Read, Update, Delete}: kind 2 with the credential (and a distinct non-zero
// alternative) when priv, always otherwise.
std::vector<AccessConditionRule> buildAc(bool priv, uint8_t credentialId, uint8_t altCredentialId);

}  // namespace chipcore::datamodel
