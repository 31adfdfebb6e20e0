/*
 * Translates single fields between the SNACC types of the card's directory entries and the data
 * model: paths, flag sets, algorithm references, dates, numbers, password attributes, life cycle
 * states, curve identifiers and key container records. The functions share no state and mostly
 * come in pairs, one for each direction, which must agree on bit positions and tables. Many fill
 * an output argument and leave it alone when the input is null or empty, so callers should
 * initialise it first. Conversions returning bool report some or all failures that way, while
 * others let the exception through.
 */
#include "chipcore/asn1/P15Helper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
using datamodel::CardPath;

namespace {

// Appends the two-octet file identifiers of octets to the path, the last one or two
// octets becoming its id; 3F00 restarts at the master file.
void appendFileIds(const std::vector<uint8_t>& octets, CardPath& out) {
    std::size_t at = 0;
    // Runs while more than two octets remain, so the last one or two are left for the id and the
    // subtraction cannot wrap. 3F 00 50 01 00 12 gives the components 3F00 and 5001 and the id
    // 0x0012.
    while (octets.size() - at > 2) {
        std::vector<uint8_t> fid(octets.begin() + at, octets.begin() + at + 2);
        // Clearing also drops components the caller or the application identifier put there. A
        // 3F00 in last place does not get here: it becomes the id.
        if (fid[0] == 0x3F && fid[1] == 0x00) out.adfList.clear();
        out.adfList.push_back(std::move(fid));
        at += 2;
    }
    uint16_t id = 0;
    for (; at < octets.size(); ++at) id = static_cast<uint16_t>((id << 8) | octets[at]);
    out.id = id;
}

std::vector<uint8_t> minimalOctets(unsigned value) {
    std::vector<uint8_t> out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t b = static_cast<uint8_t>(value >> shift);
        // Leading zero octets are skipped, but zeros after the first non-zero octet stay: 0x0100
        // gives 01 00. Zero gives no octets.
        if (!out.empty() || b != 0) out.push_back(b);
    }
    return out;
}

void setOcts(SNACC::AsnOcts& octets, const std::vector<uint8_t>& bytes) {
    octets.Set(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// Appends to out.adfList rather than replacing it, so the caller can start from a base path. ok
// stays false for a null path, an empty identifier string or another kind of choice, and out is
// then unchanged.
void P15Helper::P15PathToCardPath(const p15::Path* path, CardPath& out, bool& ok) {
    ok = false;
    if (path == nullptr) return;
    const p15::PathChoice& choice = path->efidOrTagChoice;
    if (choice.choiceId == p15::PathChoice::efidOrPathCid && choice.efidOrPath != nullptr) {
        if (choice.efidOrPath->Len() == 0) return;
        appendFileIds(detail::octets(*choice.efidOrPath), out);
        ok = true;
    } else if (choice.choiceId == p15::PathChoice::appFileRefCid && choice.appFileRef != nullptr) {
        out.adfList.push_back(detail::octets(choice.appFileRef->aid));
        // An empty file part is accepted here: the id becomes 0 and the path ends at the
        // application.
        appendFileIds(detail::octets(choice.appFileRef->efidOrpath), out);
        ok = true;
    }
}

void P15Helper::CardPathToP15Path(const CardPath& path, p15::Path& out) {
    CardPathToP15Path(path, CardPath{}, out);
}

void P15Helper::CardPathToP15Path(const CardPath& path, const CardPath& base, p15::Path& out) {
    auto it = path.adfList.begin();
    // Drops the leading components that path shares with base, stopping at the first difference;
    // base.id is not compared. For the path A0000001, 5001 with id 0x0012 and the base A0000001,
    // the octets written are 50 01 00 12.
    if (base.id != 0 || !base.adfList.empty()) {
        auto b = base.adfList.begin();
        while (it != path.adfList.end() && b != base.adfList.end() && *it == *b) {
            ++it;
            ++b;
        }
    }
    // One component longer than two octets, such as an application identifier, is skipped if it
    // comes next, as the octet string is read back in two-octet pieces and would split it wrongly.
    if (it != path.adfList.end() && it->size() > 2) ++it;
    std::vector<uint8_t> octets;
    for (; it != path.adfList.end(); ++it) octets.insert(octets.end(), it->begin(), it->end());
    // An id of 0 means no file, and nothing is appended for it.
    if (path.id != 0) {
        octets.push_back(static_cast<uint8_t>(path.id >> 8));
        octets.push_back(static_cast<uint8_t>(path.id));
    }
    // The old choice is cleared before the new octets are attached.
    out.efidOrTagChoice.Clear();
    out.efidOrTagChoice.choiceId = p15::PathChoice::efidOrPathCid;
    out.efidOrTagChoice.efidOrPath = new SNACC::AsnOcts(reinterpret_cast<const char*>(octets.data()), octets.size());
}

void P15Helper::keyUsageFlagsToKeyOperations(p15::KeyUsageFlags& flags, std::bitset<12>& operations) {
    // Bits are only added, so operations should come in empty. Flags and operations share
    // positions 0 to 9; operations 10 and 11 have no flag and are lost when written.
    for (std::size_t i = 0; i < 10; ++i) {
        if (detail::bit(flags, i)) operations.set(i);
    }
}

void P15Helper::KeyOperationsTokeyUsageFlags(std::bitset<12>& operations, p15::KeyUsageFlags& flags) {
    detail::resetBits(flags, 10);
    for (std::size_t i = 0; i < 10; ++i) {
        if (operations.test(i)) flags.SetBit(i);
    }
}

namespace {
// Key access flag bit to key property bit (the same both ways).
constexpr std::size_t kAccessToProperty[5] = {0, 2, 1, 3, 4};
}  // namespace

void P15Helper::keyAccessFlagsToKeyProperty(p15::KeyAccessFlags* flags, std::bitset<5>& properties) {
    if (flags == nullptr) return;
    // Adds to the properties without clearing those already set.
    for (std::size_t i = 0; i < 5; ++i) {
        if (detail::bit(*flags, i)) properties.set(kAccessToProperty[i]);
    }
}

void P15Helper::keyPropertyToKeyAccessFlags(std::bitset<5>& properties, p15::KeyAccessFlags* flags) {
    if (flags == nullptr) return;
    detail::resetBits(*flags, 5);
    for (std::size_t i = 0; i < 5; ++i) {
        if (properties.test(kAccessToProperty[i])) flags->SetBit(i);
    }
}

void P15Helper::p15KeyAlgoReferencesToAllowedMechanisms(const p15::CommonKeyAttributesSeqOf& references,
                                                         const std::map<unsigned, datamodel::CryptoMechanism>& referenceMap,
                                                         std::vector<datamodel::CryptoMechanism>& mechanisms) {
    for (const p15::Reference& r : references) {
        // References missing from the map are skipped without an error, so the result can be
        // shorter than the list; the order is kept.
        const unsigned key = static_cast<unsigned>(detail::signed32(detail::octets(r)));
        auto found = referenceMap.find(key);
        if (found != referenceMap.end()) mechanisms.push_back(found->second);
    }
}

void P15Helper::allowedMechanismsTop15KeyAlgoReferences(const std::vector<datamodel::CryptoMechanism>& mechanisms,
                                                         const std::map<unsigned, datamodel::CryptoMechanism>& referenceMap,
                                                         p15::CommonKeyAttributesSeqOf& references) {
    std::map<datamodel::CryptoMechanism, unsigned> inverse;
    // When several references lead to one mechanism, the highest wins, because the map is walked
    // in ascending order and later entries overwrite: with 1 and 5 for the same mechanism, 5 is
    // written.
    for (const auto& [reference, mechanism] : referenceMap) inverse[mechanism] = reference;
    for (datamodel::CryptoMechanism m : mechanisms) {
        auto found = inverse.find(m);
        if (found == inverse.end()) continue;
        // Larger references do not fit a positive signed 32-bit number and are left out, as are
        // mechanisms without a reference.
        if (found->second > 0x7FFFFFFFu) continue;
        p15::Reference r(static_cast<AsnIntType>(found->second));
        references.push_back(r);
    }
}

unsigned P15Helper::fromP11Algorithm(unsigned m) {
    // A number in the listed set passes unchanged, and any other becomes kUnsupportedMechanism:
    // 0x09 stays 0x09, but 0x0A is unsupported.
    const bool supported = m == 0x00 || m == 0x01 || (m >= 0x03 && m <= 0x09) || m == 0x0D || m == 0x0E ||
                           (m >= 0x40 && m <= 0x47) || (m >= 0x60 && m <= 0x67) || (m >= 0x1040 && m <= 0x104A) ||
                           m == 0x1050;
    return supported ? m : kUnsupportedMechanism;
}

std::vector<uint8_t> P15Helper::toVector(SNACC::GeneralizedTime* time) {
    if (time == nullptr) return {};
    const std::string& text = *time;
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool P15Helper::toAns1GeneralizedTime(std::vector<uint8_t> text, SNACC::GeneralizedTime* time) {
    if (time == nullptr || text.empty()) return false;
    try {
        // The text makes a round trip through encoding and decoding, and text that either step
        // rejects gives false. The assignment comes last, so time keeps its value on failure.
        SNACC::GeneralizedTime wrapper(std::string(text.begin(), text.end()));
        const std::vector<uint8_t> element = Asn1ClassHelper<SNACC::GeneralizedTime>::toVector(wrapper);
        SNACC::GeneralizedTime decoded;
        detail::decode(decoded, element);
        *time = decoded;
        return true;
    } catch (...) {
        return false;
    }
}

void P15Helper::AsnOctsToBytes(SNACC::AsnOcts& octets, std::vector<uint8_t>& bytes) {
    bytes = detail::octets(octets);
}

void P15Helper::BytesToAsnOcts(const std::vector<uint8_t>& bytes, SNACC::AsnOcts& octets) {
    // Empty input does not empty the target: octets keeps what it had.
    if (!bytes.empty()) setOcts(octets, bytes);
}

void P15Helper::BytesToAsnOcts(const std::vector<uint8_t>& bytes, SNACC::AsnOcts* octets) {
    if (octets != nullptr) BytesToAsnOcts(bytes, *octets);
}

void P15Helper::AsnOctsToInt(SNACC::AsnOcts& octets, unsigned& value) {
    value = detail::unsigned32(detail::octets(octets));
}

void P15Helper::IntToAsnOcts(unsigned& value, SNACC::AsnOcts& octets) {
    // Zero leaves octets unchanged, and other values take as few octets as they need.
    // Int16ToAsnOcts differs: it writes two octets in every case, so 0x12 becomes 00 12 there and
    // 12 here.
    if (value != 0) setOcts(octets, minimalOctets(value));
}

void P15Helper::IntToAsnOcts(unsigned value, SNACC::AsnOcts* octets) {
    if (octets != nullptr) IntToAsnOcts(value, *octets);
}

void P15Helper::Int16ToAsnOcts(unsigned short& value, SNACC::AsnOcts& octets) {
    setOcts(octets, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

void P15Helper::Int16ToAsnOcts(unsigned short value, SNACC::AsnOcts* octets) {
    if (octets != nullptr) Int16ToAsnOcts(value, *octets);
}

void P15Helper::setPasswordType(datamodel::PinFormat format, p15::PasswordType& type) {
    const int v = static_cast<int>(format);
    // Formats 0 to 4 map to the same type number; anything outside that range falls back to 1.
    type.Set(v >= 0 && v < 5 ? v : 1);
}

void P15Helper::setPasswordFlags(const datamodel::PasswordCredential& credential, p15::PasswordFlags& flags) {
    using Purpose = datamodel::Credential::SecretPurpose;
    detail::resetBits(flags, 16);
    if (credential.isCaseSensitive()) flags.SetBit(0);
    if (credential.isLocal()) flags.SetBit(1);
    if (credential.isInitialized()) flags.SetBit(4);
    if (credential.isPadded()) flags.SetBit(5);
    if (credential.isContextDependent()) flags.SetBit(14);
    const Purpose purpose = credential.getSecretPurpose();
    // The three unblocking purposes share bit 6. As a credential has one purpose, bits 6 and 7 are
    // not set together.
    if (purpose == Purpose::SignaturePuk || purpose == Purpose::Puk || purpose == Purpose::DigitalSignaturePuk) {
        flags.SetBit(6);
    }
    if (purpose == Purpose::Administrator) flags.SetBit(7);
}

datamodel::LifeCycleState P15Helper::toLifeCycleState(p15::LifeCycleStatus* status) {
    if (status == nullptr) return datamodel::LifeCycleState::None;
    const std::vector<uint8_t> c = detail::octets(*status);
    // An absent status and an empty one differ: the first is None, the second State0.
    if (c.empty()) return datamodel::LifeCycleState::State0;
    if (c.size() > 4) detail::tooBig();
    // Only the last octet decides, so 01 05 reads as state 5; a last octet above 5 gives None.
    const uint8_t low = c.back();
    return low <= 5 ? static_cast<datamodel::LifeCycleState>(low) : datamodel::LifeCycleState::None;
}

bool P15Helper::toP15LifeCycleStatus(datamodel::LifeCycleState state, p15::LifeCycleStatus* status) {
    // On false the status is untouched, and the caller should not put it in an entry.
    if (status == nullptr || state == datamodel::LifeCycleState::None) return false;
    status->Set(static_cast<int>(state));
    return true;
}

void P15Helper::keyInfoECPublicKeyfromOid(const std::vector<uint8_t>& oid, p15::KeyInfoECPublicKey* info) {
    if (info == nullptr) return;
    SNACC::AsnOid decoded;
    if (oid.empty() || oid[0] != 0x06) detail::fail("P15Helper::keyInfoECPublicKeyfromOid", "not an OBJECT IDENTIFIER");
    detail::decode(decoded, oid);
    // Decoding and encoding again checks the identifier and yields the complete element, tag
    // included, which the open value param needs.
    const std::vector<uint8_t> encoding = Asn1ClassHelper<SNACC::AsnOid>::toVector(decoded);
    auto params = std::make_unique<p15::PublicECParamAndOps>();
    SNACC::AsnBuf buf(reinterpret_cast<const char*>(encoding.data()), encoding.size());
    SNACC::AsnLen used = 0;
    params->param.BDec(buf, used);
    // info is cleared only once the new parameters have decoded, so a failure above leaves its old
    // content in place.
    info->Clear();
    info->choiceId = p15::KeyInfoECPublicKey::paramsAndOpsCid;
    info->paramsAndOps = params.release();
}

// Reads the first key of the record only. An empty key list leaves keyId and keySpec as passed in,
// and a missing index leaves index alone. Failures come back as false, possibly after some outputs
// were set, so use them only when the result is true.
bool P15Helper::toCSPKeyContainer(std::vector<uint8_t> record, uint8_t& index, std::vector<uint8_t>& keyId,
                                  unsigned& keySpec, bool& flagsEqual3) {
    try {
        p15::CSPKeyContainerIdsExtended value;
        detail::decode(value, record);
        if (!value.listOfKeys.empty()) {
            const p15::CSPKeyContainerId& first = value.listOfKeys.front();
            // Both values are decoded into locals first, so a bad keySpec does not leave a new
            // keyId beside an old specification.
            const std::vector<uint8_t> id = detail::octets(first.keyId);
            const int32_t spec = detail::signed32(detail::octets(first.keySpec));
            keyId = id;
            keySpec = static_cast<unsigned>(spec);
        }
        if (value.index != nullptr) {
            index = detail::smallUnsigned(value.index);
        }
        flagsEqual3 = false;
        if (value.dwFlags != nullptr) flagsEqual3 = detail::signed32(detail::octets(*value.dwFlags)) == 3;
        return true;
    } catch (...) {
        return false;
    }
}

bool P15Helper::CSPKeyContainerToBytes(uint8_t index, uint8_t dwFlags, uint8_t ecdhKey, uint8_t keySpec,
                                       std::vector<uint8_t> keyId, std::vector<uint8_t>& record) {
    try {
        p15::CSPKeyContainerIdsExtended value;
        p15::CSPKeyContainerId entry;
        setOcts(entry.keyId, keyId);
        entry.keySpec.Set(keySpec);
        value.listOfKeys.push_back(entry);
        value.index = new SNACC::AsnInt(index);
        value.dwFlags = new SNACC::AsnInt(dwFlags);
        // A value of 0 means no such key, and the optional field is left out of the record.
        if (ecdhKey != 0) value.ecdhKey = new SNACC::AsnInt(ecdhKey);
        // record is assigned only after encoding succeeds, so it keeps its old content when the
        // result is false.
        record = Asn1ClassHelper<p15::CSPKeyContainerIdsExtended>::toVector(value);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace chipcore::asn1
