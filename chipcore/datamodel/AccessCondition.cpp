/*
 * Finds the condition that governs an operation and builds a one-rule list for an object.
 */
#include "chipcore/datamodel/AccessCondition.h"

namespace chipcore::datamodel {

constinit const AccessCondition AccessCondition::always(0x00, 0, 0);
constinit const AccessCondition AccessCondition::never(0xFF, 0, 0);

AccessCondition getAccesConditionFromACRs(OperationValue operation,
                                          const std::vector<AccessConditionRule>& rules) {
    // Order matters: the first rule covering the operation wins, even if a later one is stricter.
    for (const auto& rule : rules) {
        if (rule.getOperations().test(bitOf(operation))) return rule.getAccessCondition();
    }
    return AccessCondition(1, 0, 0);
}

std::vector<AccessConditionRule> buildAc(bool priv, uint8_t credentialId, uint8_t altCredentialId) {
    AccessCondition condition = AccessCondition::always;
    if (priv) {
        // A repeated alternative is dropped: credentials 5 and 5 give (2, 5, 0), while 5 and 7
        // give (2, 5, 7).
        const uint8_t alt = (altCredentialId != 0 && altCredentialId != credentialId) ? altCredentialId : 0;
        condition = AccessCondition(2, credentialId, alt);
    }
    OperationSet operations;
    operations.set(bitOf(OperationValue::Read))
        .set(bitOf(OperationValue::Update))
        .set(bitOf(OperationValue::Delete));
    return {AccessConditionRule(operations, condition)};
}

}  // namespace chipcore::datamodel
