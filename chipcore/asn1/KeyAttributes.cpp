/*
 * Reads the attributes shared by key entries into plain values and writes them back from
 * data-model keys. On the way in, readKey builds on readObject and adds the key's own fields,
 * while keyPath works out the location separately. On the way out, writeObject, writeKey and
 * writeKeyPath each fill their part of an entry, with P15Helper translating flags, rules and
 * mechanisms in both directions. A key's number travels as keyReference and not in the path.
 * relabel and replaceOctets instead edit a decoded entry in place and report changes, so that
 * keptKeyEntry can return the original bytes when nothing differs.
 */
#include "chipcore/asn1/KeyAttributes.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/datamodel/DataObject.h"

namespace chipcore::asn1::detail {

namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;

namespace {

// File identifiers two octets at a time; an odd count leaves a last one of one octet.
void appendPieces(const std::vector<uint8_t>& octets, dm::CardPath& out) {
    // Five octets give pieces of 2, 2 and 1; the minimum keeps the last piece from reading past
    // the end.
    for (std::size_t at = 0; at < octets.size(); at += 2) {
        const std::size_t n = std::min<std::size_t>(2, octets.size() - at);
        out.adfList.emplace_back(octets.begin() + at, octets.begin() + at + n);
    }
}

uint16_t keyReferenceOf(const SNACC::AsnInt* reference) {
    if (reference == nullptr) return 0;
    const std::vector<uint8_t> c = octets(*reference);
    // A single octet with its high bit set is accepted as a number from 128 to 255, but longer
    // values with that bit are refused: FF 7F fails, while 00 81 passes.
    if (!c.empty() && (c[0] & 0x80) && c.size() > 1) fail("keyReference", "negative key reference");
    const uint32_t v = unsigned32(c);
    if (v > 0xFFFF) tooBig();
    return static_cast<uint16_t>(v);
}

}  // namespace

ObjectValues readObject(const p15::CommonObjectAttributes& coa, const dm::CredentialVector* credentials) {
    ObjectValues v;
    if (coa.label != nullptr) v.label = core::wstring_to_utf8(*coa.label);
    // Bits 0 and 1 are the same positions that setFlags writes, so the two must change together.
    v.priv = bit(coa.flags, 0);
    v.modifiable = bit(coa.flags, 1);
    P15Helper::p15AcrsToAcrs(coa.accessControlRules, v.rules, credentials);
    v.destroyable = P15Helper::isDeletable(coa.accessControlRules);
    return v;
}

KeyValues readKey(const p15::CommonObjectAttributes& coa, const p15::CommonKeyAttributes& cka,
                  const ReferenceMap& references, const dm::CredentialVector* credentials) {
    KeyValues v;
    ObjectValues o = readObject(coa, credentials);
    v.label = o.label;
    v.priv = o.priv;
    v.modifiable = o.modifiable;
    v.rules = std::move(o.rules);
    v.destroyable = o.destroyable;
    // Whether the entry names a credential is recorded apart from whether it was found. With
    // authIdGiven set and credential still 0, ruleCredential() answers 0xFF, so a key with an
    // unknown protector is treated as never usable instead of unprotected.
    if (coa.authId != nullptr) {
        v.authIdGiven = true;
        if (credentials != nullptr) {
            const dm::Credential* c = dm::getCredentialFromCredentialAuthId(*credentials, octets(*coa.authId));
            if (c != nullptr) v.credential = c->getCredentialID();
        }
    }
    v.userConsent = oneOctet(coa.userConsent);
    v.lifeCycle = P15Helper::toLifeCycleState(coa.currentLCS);
    v.id = octets(cka.iD);
    // The helper takes the flags by non-const reference and cka is const, so it works on a copy.
    p15::KeyUsageFlags usage = cka.usage;
    P15Helper::keyUsageFlagsToKeyOperations(usage, v.operations);
    // Only an explicit false marks the key as not native; an absent field keeps the default,
    // Native.
    if (cka.native != nullptr && !static_cast<bool>(*cka.native)) v.native = dm::NativeValue::NotNative;
    if (cka.algReference != nullptr) {
        P15Helper::p15KeyAlgoReferencesToAllowedMechanisms(*cka.algReference, references, v.mechanisms);
    }
    v.startDate = P15Helper::toVector(cka.startDate);
    v.endDate = P15Helper::toVector(cka.endDate);
    P15Helper::keyAccessFlagsToKeyProperty(cka.accessFlags, v.properties);
    v.keyReference = keyReferenceOf(cka.keyReference);
    return v;
}

dm::CardPath keyPath(const dm::CardPath& applicationPath, const p15::Path* path, uint16_t id) {
    dm::CardPath out;
    // The application's components come first and its id is not used. Unlike
    // P15Helper::P15PathToCardPath, a 3F00 in the path does not restart it, and the last piece
    // stays in adfList because id comes from the caller.
    out.adfList = applicationPath.adfList;
    if (path != nullptr) {
        const p15::PathChoice& choice = path->efidOrTagChoice;
        if (choice.choiceId == p15::PathChoice::efidOrPathCid && choice.efidOrPath != nullptr) {
            appendPieces(octets(*choice.efidOrPath), out);
        } else if (choice.choiceId == p15::PathChoice::appFileRefCid && choice.appFileRef != nullptr) {
            // The application identifier goes in whole, as one component, before the two-octet
            // pieces.
            out.adfList.push_back(octets(choice.appFileRef->aid));
            appendPieces(octets(choice.appFileRef->efidOrpath), out);
        }
    }
    out.id = id;
    return out;
}

void setLabel(p15::CommonObjectAttributes& coa, const std::string& utf8) {
    // The entry owns its label through a raw pointer, so the old one is freed before it is
    // replaced; deleting null does nothing.
    delete coa.label;
    coa.label = new p15::UTF8String2();
    coa.label->assign(core::utf8_to_wstring(utf8));
}

void setFlags(p15::CommonObjectAttributes& coa, bool priv, bool modifiable) {
    // The flags are rebuilt rather than merged: bits other than 0 and 1 that the entry held are
    // not carried over.
    delete coa.flags;
    coa.flags = new p15::CommonObjectFlags();
    resetBits(*coa.flags, 3);
    if (priv) coa.flags->SetBit(0);
    if (modifiable) coa.flags->SetBit(1);
}

// Expects freshly built attributes: authId, userConsent and currentLCS are assigned without
// freeing an earlier value, and when their conditions do not hold they are left as they are.
void writeObject(const dm::DataObject& object, p15::CommonObjectAttributes& coa, const dm::CredentialMap& credentials,
                 bool lifeCycle, const std::string& emptyLabel) {
    const std::string label = object.getLabel();
    setLabel(coa, label.empty() ? emptyLabel : label);
    setFlags(coa, object.isPrivate(), object.isModifiable());
    auto found = credentials.find(object.getDefaultCredentialId());
    // The credential's extended identifier is what readKey later matches against authId, so a
    // missing credential or an empty identifier writes no authId at all.
    if (found != credentials.end() && found->second && !found->second->getExtendedID().empty()) {
        const std::vector<uint8_t> id = found->second->getExtendedID();
        coa.authId = new SNACC::AsnOcts(reinterpret_cast<const char*>(id.data()), id.size());
    }
    if (object.getUserConsent() != 0) coa.userConsent = new p15::CommonObjectAttributes::UserConsent(object.getUserConsent());
    P15Helper::acrsToP15Acrs(object.getAccessConditionRules(), &coa.accessControlRules, credentials);
    if (lifeCycle && object.getLifeCycleState() != dm::LifeCycleState::None) {
        coa.currentLCS = new p15::LifeCycleStatus();
        P15Helper::toP15LifeCycleStatus(object.getLifeCycleState(), coa.currentLCS);
    }
}

void writeKey(const dm::KeyObject& key, p15::CommonKeyAttributes& cka, const ReferenceMap& references) {
    const std::vector<uint8_t> id = key.getId();
    cka.iD.Set(reinterpret_cast<const char*>(id.data()), id.size());
    // Operations and properties are copied into locals since the helpers take non-const
    // references.
    std::bitset<12> operations = key.getKeyOperations();
    P15Helper::KeyOperationsTokeyUsageFlags(operations, cka.usage);
    std::bitset<5> properties = key.getKeyProperties();
    delete cka.accessFlags;
    cka.accessFlags = new p15::KeyAccessFlags();
    P15Helper::keyPropertyToKeyAccessFlags(properties, cka.accessFlags);
    delete cka.native;
    cka.native = new SNACC::AsnBool(key.getNative() != dm::NativeValue::NotNative);
    const std::vector<dm::CryptoMechanism> mechanisms = key.getAllowedMechanisms();
    if (!mechanisms.empty()) {
        auto list = std::make_unique<p15::CommonKeyAttributesSeqOf>();
        P15Helper::allowedMechanismsTop15KeyAlgoReferences(mechanisms, references, *list);
        // The list is attached only if some mechanism had a reference; otherwise no empty list is
        // written and the unique_ptr frees it.
        if (!list->empty()) cka.algReference = list.release();
    }
    // A date is set only when the helper accepts its text; empty or rejected text leaves the field
    // untouched.
    auto date = [](const std::vector<uint8_t>& text, SNACC::GeneralizedTime*& field) {
        if (text.empty()) return;
        auto t = std::make_unique<SNACC::GeneralizedTime>();
        if (P15Helper::toAns1GeneralizedTime(text, t.get())) field = t.release();
    };
    date(key.getStartDate(), cka.startDate);
    date(key.getEndDate(), cka.endDate);
    delete cka.keyReference;
    // The path's id is the key number, written even when it is 0. keyReferenceOf turns a missing
    // reference into 0 as well.
    cka.keyReference = new SNACC::AsnInt(static_cast<int>(key.getPath().id));
}

void writeKeyPath(const dm::KeyObject& key, const dm::CardPath& applicationPath, p15::Path& out) {
    dm::CardPath path = key.getPath();
    // Clearing the id keeps CardPathToP15Path from appending it as a file identifier; writeKey
    // stores it as the key reference.
    path.id = 0;
    P15Helper::CardPathToP15Path(path, applicationPath, out);
}

bool relabel(p15::CommonObjectAttributes& coa, const std::string& label) {
    // A missing label counts as empty, so giving an empty label to an unlabelled entry is no
    // change and adds no label field.
    const std::string current = coa.label != nullptr ? core::wstring_to_utf8(*coa.label) : std::string();
    if (current == label) return false;
    setLabel(coa, label);
    return true;
}

bool replaceOctets(SNACC::AsnOcts& field, const std::vector<uint8_t>& value) {
    // Comparing first matters to keptKeyEntry: false from here and from relabel lets it return the
    // card's bytes without encoding them anew.
    if (octets(field) == value) return false;
    field.Set(reinterpret_cast<const char*>(value.data()), value.size());
    return true;
}

bool anyRuleHas(const std::vector<dm::AccessConditionRule>& rules, std::size_t operation) {
    for (const dm::AccessConditionRule& r : rules) {
        if (r.getOperations().test(operation)) return true;
    }
    return false;
}

dm::AccessCondition completionCondition(uint8_t credential) {
    // Takes what KeyValues::ruleCredential() returns. The 0xFF test must come first, or never
    // would be taken for credential number 255; credential 3 gives the condition (2, 3, 0).
    if (credential == 0xFF) return dm::AccessCondition(0xFF, 0xFF, 0);
    if (credential != 0) return dm::AccessCondition(2, credential, 0);
    return dm::AccessCondition::always;
}

void writeEcKeyInfo(const std::vector<uint8_t>& parameters, p15::KeyInfoECPublicKey*& keyInfo) {
    // The old information is freed and the pointer nulled at once, so if a later step throws, the
    // caller holds null and not a dangling pointer. The new object is handed over only when
    // complete.
    delete keyInfo;
    keyInfo = nullptr;
    if (parameters.empty()) return;
    auto info = std::make_unique<p15::KeyInfoECPublicKey>();
    // 06 is the tag of an object identifier, meaning a named curve. Anything else is checked by
    // checkBer and then decoded into the open value; both branches end in the paramsAndOps choice
    // that ecParametersOf reads.
    if (parameters[0] == 0x06) {
        P15Helper::keyInfoECPublicKeyfromOid(parameters, info.get());
    } else {
        auto params = std::make_unique<p15::PublicECParamAndOps>();
        chipcore::asn1rt::checkBer(parameters);
        SNACC::AsnBuf buf(reinterpret_cast<const char*>(parameters.data()), parameters.size());
        SNACC::AsnLen used = 0;
        params->param.BDec(buf, used);
        info->choiceId = p15::KeyInfoECPublicKey::paramsAndOpsCid;
        info->paramsAndOps = params.release();
    }
    keyInfo = info.release();
}

std::vector<uint8_t> ecParametersOf(const p15::KeyInfoECPublicKey* info) {
    if (info == nullptr || info->choiceId != p15::KeyInfoECPublicKey::paramsAndOpsCid || info->paramsAndOps == nullptr) {
        return {};
    }
    return Asn1ClassHelper<SNACC::AsnAny>::toVector(info->paramsAndOps->param);
}

}  // namespace chipcore::asn1::detail
