// Access control rules of directory entries to data-model rules and back, and
// the change and unblock credentials of a password.
#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/P15Helper.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
using datamodel::AccessCondition;
using datamodel::Credential;

namespace {

// The value shares the uint8_t range of credential numbers, so a credential numbered 255 could not
// be told apart from a refusal. 0 is taken as well: lookups use it for "not found", results for
// "always allowed".
constexpr uint8_t kNotAllowed = 0xFF;

// Bits of AuthReference.authMethod.
constexpr std::size_t kExternalAuthentication = 1;
constexpr std::size_t kUserAuthentication = 2;

// Operation bits with a meaning for passwords.
constexpr std::size_t kChangeBit = 1;
constexpr std::size_t kDeleteBit = 3;
constexpr std::size_t kUnblockBit = 4;

// Called once for each alternative that resolves, so the fields build up: the first credential
// stays in credentialID, the latest goes to credentialAltID and also decides acByte. Starting from
// credentialID 0, an or of PIN 1 and fingerprint 2 gives 1/1 with acByte 1, then 1/2 with acByte
// 2. A single credential ends up in both fields.
void applyCredential(const Credential& credential, AccessCondition& ac) {
    if (ac.credentialID == 0) ac.credentialID = credential.getCredentialID();
    ac.credentialAltID = credential.getCredentialID();
    if (credential.getSecretType() != Credential::SecretType::Fingerprint) {
        ac.acByte = 1;
    } else {
        // credentialID was filled just above, so it is 0 here only when the credential's own
        // number is 0; 0x0A marks that case.
        ac.acByte = ac.credentialID != 0 ? 2 : 0x0A;
    }
}

// Whether the alternative named a known credential (and was applied).
bool applyAuthId(const SNACC::AsnOcts* authId, AccessCondition& ac, const datamodel::CredentialVector* credentials) {
    if (authId == nullptr || credentials == nullptr) return false;
    const Credential* c = datamodel::getCredentialFromCredentialAuthId(*credentials, detail::octets(*authId));
    if (c == nullptr) return false;
    applyCredential(*c, ac);
    return true;
}

// Resolves through the credential list by security environment number. The user authentication bit
// is required here; external authentication alone is accepted only by authReferenceNumber. Each
// false return leaves ac untouched, so a failed alternative does not disturb one applied before
// it.
bool applyAuthReference(const p15::AuthReference* reference, AccessCondition& ac,
                        const datamodel::CredentialVector* credentials) {
    if (reference == nullptr || reference->seIdentifier == nullptr) return false;
    if (!detail::bit(reference->authMethod, kUserAuthentication)) return false;
    const uint8_t se = detail::oneOctet(reference->seIdentifier);
    if (credentials == nullptr) return false;
    const Credential* c = datamodel::getCredentialFromCredentialSE(*credentials, se);
    if (c == nullptr) return false;
    applyCredential(*c, ac);
    return true;
}

// The credential number an authReference names for change and unblock, 0 when none.
bool authReferenceNumber(const p15::AuthReference* reference, const AuthIdMap& authIds,
                         const SecurityEnvMap& environments, uint8_t& number) {
    if (reference == nullptr || reference->seIdentifier == nullptr) return false;
    if (!detail::bit(reference->authMethod, kUserAuthentication) &&
        !detail::bit(reference->authMethod, kExternalAuthentication)) {
        return false;
    }
    // Two steps lie behind this: environment to authId, then authId to number. A miss in either
    // gives 0, which the return below turns into false.
    number = P15Helper::getIdFromSecurityEnv(authIds, environments, detail::oneOctet(reference->seIdentifier));
    return number != 0;
}

// Number 0 counts as unknown, so a map entry holding 0 never resolves to a credential.
bool authIdNumber(const SNACC::AsnOcts* authId, const AuthIdMap& authIds, uint8_t& number) {
    if (authId == nullptr) return false;
    number = P15Helper::getIdFromAuthId(authIds, detail::octets(*authId));
    return number != 0;
}

// The known credentials a condition names (an authId, an authReference, or those of an
// or), in order; none for every other condition.
std::vector<uint8_t> credentialNumbers(const p15::SecurityCondition& sc, const AuthIdMap& authIds,
                                       const SecurityEnvMap& environments) {
    std::vector<uint8_t> out;
    // Alternatives that do not resolve are dropped silently, which can only shorten the list. An
    // or nested inside an or is not followed: it matches neither choice and adds nothing.
    auto one = [&](const p15::SecurityCondition& c) {
        uint8_t number = 0;
        if ((c.choiceId == p15::SecurityCondition::authIdCid && authIdNumber(c.authId, authIds, number)) ||
            (c.choiceId == p15::SecurityCondition::authReferenceCid &&
             authReferenceNumber(c.authReference, authIds, environments, number))) {
            out.push_back(number);
        }
    };
    if (sc.choiceId == p15::SecurityCondition::opOrCid) {
        if (sc.opOr != nullptr) {
            for (const p15::SecurityCondition& alt : *sc.opOr) one(alt);
        }
    } else {
        one(sc);
    }
    return out;
}

// always, or an or with an always alternative.
bool needsNothing(const p15::SecurityCondition& sc) {
    if (sc.choiceId == p15::SecurityCondition::alwaysCid) return true;
    if (sc.choiceId != p15::SecurityCondition::opOrCid || sc.opOr == nullptr) return false;
    // Only the direct alternatives are looked at. not(always), the form setNever writes, is no or
    // and so gives false here.
    for (const p15::SecurityCondition& alt : *sc.opOr) {
        if (alt.choiceId == p15::SecurityCondition::alwaysCid) return true;
    }
    return false;
}

// The first rule whose access mode grants the operation bit.
const p15::AccessControlRule* firstGranting(const p15::CommonObjectAttributesSeqOf& rules, std::size_t bitIndex) {
    // Order in the list matters: once a rule grants the bit, later rules for the same operation
    // are not consulted. The pointer refers into the list and is valid only while the list is
    // unchanged.
    for (const p15::AccessControlRule& r : rules) {
        if (detail::bit(r.accessMode, bitIndex)) return &r;
    }
    return nullptr;
}

void setAuthId(p15::SecurityCondition& sc, const std::vector<uint8_t>& id) {
    // Clear comes before choiceId is set, so that the previous alternative is dropped while the
    // choice still describes it. The new octet string then belongs to sc.
    sc.Clear();
    sc.choiceId = p15::SecurityCondition::authIdCid;
    sc.authId = new SNACC::AsnOcts(reinterpret_cast<const char*>(id.data()), id.size());
}

void setAlways(p15::SecurityCondition& sc) {
    sc.Clear();
    sc.choiceId = p15::SecurityCondition::alwaysCid;
    sc.always = new SNACC::AsnNull();
}

// Forbidden: not(always).
void setNever(p15::SecurityCondition& sc) {
    // The inner condition is complete before sc is touched, and release hands it over to sc. Read
    // back, a not falls into the default case of p15SecurityConditionToOperations and becomes
    // never again, so the round trip keeps the prohibition.
    auto inner = std::make_unique<p15::SecurityCondition>();
    setAlways(*inner);
    sc.Clear();
    sc.choiceId = p15::SecurityCondition::opNotCid;
    sc.opNot = inner.release();
}

// An unknown number, a null entry and a credential without an extended ID all give an empty
// vector, so callers need just one test for "cannot be named in a rule".
std::vector<uint8_t> extendedIdOf(const datamodel::CredentialMap& credentials, uint8_t id) {
    auto found = credentials.find(id);
    if (found == credentials.end() || !found->second) return {};
    return found->second->getExtendedID();
}

}  // namespace

void P15Helper::p15AcrsToAcrs(const p15::CommonObjectAttributesSeqOf* rules,
                              std::vector<datamodel::AccessConditionRule>& out,
                              const datamodel::CredentialVector* credentials) {
    if (rules == nullptr) return;
    // Rules are appended one for one, including those that read as never; entries already in out
    // stay.
    for (const p15::AccessControlRule& r : *rules) {
        datamodel::AccessConditionRule rule;
        p15AcrToAcr(r, rule, credentials);
        out.push_back(rule);
    }
}

void P15Helper::p15AcrToAcr(const p15::AccessControlRule& rule, datamodel::AccessConditionRule& out,
                            const datamodel::CredentialVector* credentials) {
    std::bitset<11> operations;
    p15AccessModeToOperations(rule.accessMode, operations);
    // A fresh condition is needed for each rule: applyCredential keeps a credentialID that is not
    // 0, so a reused object would carry the previous rule's credential over.
    AccessCondition ac;
    p15SecurityConditionToOperations(rule.securityCondition, ac, credentials);
    out.operations(operations);
    out.accessCondition(ac);
}

void P15Helper::p15AccessModeToOperations(const p15::AccessMode& mode, std::bitset<11>& operations) {
    // Bits are only set, not cleared, so the caller passes an empty set. Access mode bits from 11
    // up are ignored.
    for (std::size_t i = 0; i < 11; ++i) {
        if (detail::bit(mode, i)) operations.set(i);
    }
}

void P15Helper::p15SecurityConditionToOperations(const p15::SecurityCondition& condition, AccessCondition& out,
                                                 const datamodel::CredentialVector* credentials) {
    bool resolved = false;
    switch (condition.choiceId) {
        case p15::SecurityCondition::alwaysCid:
            out.acByte = 0;
            return;
        case p15::SecurityCondition::authIdCid:
            resolved = applyAuthId(condition.authId, out, credentials);
            break;
        case p15::SecurityCondition::authReferenceCid:
            resolved = applyAuthReference(condition.authReference, out, credentials);
            break;
        case p15::SecurityCondition::opOrCid:
            if (condition.opOr != nullptr) {
                for (const p15::SecurityCondition& alt : *condition.opOr) {
                    // One alternative that needs nothing makes the whole condition need nothing.
                    if (alt.choiceId == p15::SecurityCondition::alwaysCid) {
                        // The whole object is assigned, not just acByte, because earlier
                        // alternatives may already have stored credential numbers in it.
                        out = AccessCondition::always;
                        return;
                    }
                    if (alt.choiceId == p15::SecurityCondition::authIdCid) {
                        // The call stands left of || on purpose: with resolved first,
                        // short-circuiting would skip every alternative after the first known one,
                        // and credentialAltID would not be filled.
                        resolved = applyAuthId(alt.authId, out, credentials) || resolved;
                    } else if (alt.choiceId == p15::SecurityCondition::authReferenceCid) {
                        resolved = applyAuthReference(alt.authReference, out, credentials) || resolved;
                    }
                }
            }
            break;
        default:
            // not, and, or no alternative: nothing the data model can grant by.
            break;
    }
    // A partly resolved or keeps the credentials that were found; only when none was found does
    // the condition become never.
    if (!resolved) out = AccessCondition::never;
}

bool P15Helper::isDeletable(const p15::CommonObjectAttributesSeqOf* rules) {
    if (rules == nullptr) return true;
    // Only the access mode is examined here, not the condition attached to the rule.
    return firstGranting(*rules, kDeleteBit) != nullptr;
}

void P15Helper::getChangeCredentialID(const p15::CommonObjectAttributesSeqOf* rules, const AuthIdMap& authIds,
                                      const SecurityEnvMap& environments, bool changeAllowed, uint8_t defaultId,
                                      uint8_t& result) {
    if (!changeAllowed) {
        result = kNotAllowed;
        return;
    }
    // Without rules the result keeps the value the caller gave it, so it must be initialised
    // beforehand.
    if (rules == nullptr) return;
    const p15::AccessControlRule* rule = firstGranting(*rules, kChangeBit);
    if (rule == nullptr) {
        result = defaultId;
        return;
    }
    if (needsNothing(rule->securityCondition)) {
        result = 0;
        return;
    }
    const std::vector<uint8_t> numbers = credentialNumbers(rule->securityCondition, authIds, environments);
    // Only one number fits the result, so of an or the first known credential wins. With authIds
    // mapping {01} to 1 and {02} to 2, an or of {02} and {01} gives 2.
    result = numbers.empty() ? kNotAllowed : numbers.front();
}

void P15Helper::getUnblockCredentialID(const p15::CommonObjectAttributesSeqOf* rules, const AuthIdMap& authIds,
                                       const SecurityEnvMap& environments, bool unblockAllowed, uint8_t defaultId,
                                       std::vector<uint8_t>& result) {
    if (!unblockAllowed) {
        result.push_back(kNotAllowed);
        return;
    }
    // Nothing is appended without rules, so an empty result differs from one holding 0xFF.
    if (rules == nullptr) return;
    const p15::AccessControlRule* rule = firstGranting(*rules, kUnblockBit);
    if (rule == nullptr) {
        // A default of 0 must not be passed on as it is, because 0 in the result says that
        // unblocking needs no credential.
        result.push_back(defaultId != 0 ? defaultId : kNotAllowed);
        return;
    }
    if (needsNothing(rule->securityCondition)) {
        result.push_back(0);
        return;
    }
    const std::vector<uint8_t> numbers = credentialNumbers(rule->securityCondition, authIds, environments);
    if (numbers.empty()) {
        result.push_back(kNotAllowed);
    } else {
        // Unlike the change credential, all known alternatives are kept, in rule order and with
        // duplicates.
        result.insert(result.end(), numbers.begin(), numbers.end());
    }
}

uint8_t P15Helper::getIdFromAuthId(const AuthIdMap& authIds, const std::vector<uint8_t>& authId) {
    auto found = authIds.find(authId);
    return found == authIds.end() ? 0 : found->second;
}

// For example, with environment 3 declared by authId {01} and {01} mapped to 1, se 3 gives 1. An
// environment with an empty authId counts as unknown.
uint8_t P15Helper::getIdFromSecurityEnv(const AuthIdMap& authIds, const SecurityEnvMap& environments, uint8_t se) {
    auto found = environments.find(se);
    if (found == environments.end() || found->second.empty()) return 0;
    return getIdFromAuthId(authIds, found->second);
}

void P15Helper::acrsToP15Acrs(const std::vector<datamodel::AccessConditionRule>& rules,
                              p15::CommonObjectAttributesSeqOf** out, const datamodel::CredentialMap& credentials) {
    if (rules.empty() || out == nullptr) return;
    // The list is built aside and replaces *out only after every rule has converted; if one fails,
    // the exception frees the partial list. An empty rule vector returns earlier and leaves the
    // existing list in place.
    auto list = std::make_unique<p15::CommonObjectAttributesSeqOf>();
    for (const datamodel::AccessConditionRule& rule : rules) {
        p15::AccessControlRule r;
        // A rule without a condition would be written as always: the whole list fails instead.
        if (!OperationsToP15SecurityCondition(rule.getAccessCondition(), r.securityCondition, credentials)) {
            detail::fail("P15Helper::acrsToP15Acrs", "access condition names no known credential");
        }
        operationToP15AccessMode(rule.getOperations(), r.accessMode);
        list->push_back(r);
    }
    // The old list is deleted here, so *out must be null or point to a list allocated with new
    // that nobody else owns.
    delete *out;
    *out = list.release();
}

void P15Helper::acrToP15Acr(const datamodel::AccessConditionRule& rule, p15::AccessControlRule& out,
                            const datamodel::CredentialMap& credentials) {
    // The condition goes first because it can fail, and it returns false before writing anything;
    // the access mode is then skipped too, so old mode and old condition stay together.
    if (OperationsToP15SecurityCondition(rule.getAccessCondition(), out.securityCondition, credentials)) {
        operationToP15AccessMode(rule.getOperations(), out.accessMode);
    }
}

void P15Helper::operationToP15AccessMode(const std::bitset<11>& operations, p15::AccessMode& mode) {
    // The loop below only sets bits, so without this reset operations granted by an earlier value
    // would survive.
    detail::resetBits(mode, 11);
    for (std::size_t i = 0; i < 11; ++i) {
        if (operations.test(i)) mode.SetBit(i);
    }
}

bool P15Helper::OperationsToP15SecurityCondition(const AccessCondition& condition, p15::SecurityCondition& out,
                                                 const datamodel::CredentialMap& credentials) {
    // The whole byte is compared here, before the mask below discards its upper four bits.
    if (condition.acByte == AccessCondition::never.acByte) {
        setNever(out);
        return true;
    }
    // The low four bits select the kind: 1, 2 and 0x0A are the values applyCredential stores, and
    // 0 is always. For example, 0x12 is treated as kind 2.
    const uint8_t kind = condition.acByte & 0x0F;
    if (kind == 0) {
        setAlways(out);
        return true;
    }
    if (kind != 1 && kind != 2 && kind != 0x0A) {
        // A kind of condition the rules cannot express: forbidden rather than open.
        setNever(out);
        return true;
    }
    if (credentials.empty()) return false;
    const std::vector<uint8_t> first = extendedIdOf(credentials, condition.credentialID);
    std::vector<uint8_t> alternative;
    // Kind 1 names one credential; only the other kinds accept the alternative.
    if (kind != 1 && condition.credentialAltID != 0 && condition.credentialAltID != condition.credentialID) {
        alternative = extendedIdOf(credentials, condition.credentialAltID);
    }
    // With kind 2, credentialID 1 and credentialAltID 2, both known, the result is an or of the
    // two authIds in that order. Equal numbers were filtered out above, so a single credential is
    // not written as an or.
    if (!first.empty() && !alternative.empty()) {
        auto alternatives = std::make_unique<p15::SecurityConditionSeqOf1>();
        p15::SecurityCondition a;
        setAuthId(a, first);
        alternatives->push_back(a);
        p15::SecurityCondition b;
        setAuthId(b, alternative);
        alternatives->push_back(b);
        out.Clear();
        out.choiceId = p15::SecurityCondition::opOrCid;
        out.opOr = alternatives.release();
        return true;
    }
    // When just one of the two is known, it is written alone, which is narrower than the condition
    // and so grants nothing extra.
    const std::vector<uint8_t>& only = !first.empty() ? first : alternative;
    // out has not been touched on this path, which both callers rely on when they get false.
    if (only.empty()) return false;
    setAuthId(out, only);
    return true;
}

}  // namespace chipcore::asn1
