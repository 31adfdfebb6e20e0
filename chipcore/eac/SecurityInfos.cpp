/*
 * Decodes the security information set a card publishes into plain records. parseEfSecurityInfos
 * decodes the outer set, then encodes each entry again so that addEntry can decode it as the type
 * its protocol identifier calls for. PACE entries and their domain parameters are collected
 * separately and joined after the loop, since either may come first in the set. An entry that
 * cannot be read is skipped and the others are kept. OpenSSL handles explicit curves and
 * Diffie-Hellman parameters, and its objects are copied into the program's own types before they
 * are freed.
 */
#include "chipcore/eac/SecurityInfos.h"

#include <openssl/bn.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <span>

#include "chipcore/eac/EacObjectIdentifiers.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "chipcore/framework-asn1/framework-asn1-tr031xx/src/tr03111.h"
#include "chipcore/framework-crypto/CurveDB.h"

namespace chipcore::eac {

namespace {

namespace tr = chipcore::tr031xx;
using Bytes = std::vector<uint8_t>;

const char* const kEcPublicKey = "1.2.840.10045.2.1";
const char* const kDhKeyAgreement = "1.2.840.113549.1.3.1";

template <class T>
Bytes encode(const T& value) {
    SNACC::AsnBuf buf;
    value.BEnc(buf);
    // BEnc writes into the buffer; it must be switched to reading before its content is fetched.
    buf.ResetMode();
    Bytes out(buf.length());
    if (!out.empty()) buf.GetUSeg(out.data(), static_cast<long>(out.size()));
    return out;
}

template <class T>
bool decode(T& value, const Bytes& bytes) {
    // Only decoder errors become false; other exceptions pass to the caller. The value is meant
    // for use only after true.
    try {
        asn1rt::safeBDec(value, std::span<const uint8_t>(bytes.data(), bytes.size()));
        return true;
    } catch (const SNACC::SnaccException&) {
        return false;
    }
}

std::string text(const SNACC::AsnOid& oid) {
    const char* s = static_cast<const char*>(oid);
    // Building a std::string from a null pointer is undefined, so a missing text becomes an empty
    // string.
    return s ? std::string(s) : std::string();
}

// Throws for content longer than four bytes; the handler around addEntry then drops the entry.
int32_t toInt(const SNACC::AsnInt& value) {
    return toInteger(value.c_str(), static_cast<std::size_t>(value.length()));
}

// Turns 00 00 04 into 04; input made up of zeros alone ends up empty.
void stripLeadingZeros(Bytes& bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0) ++i;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(i));
}

// The standardized identifier of an algorithm identifier, when it names one.
std::optional<int32_t> standardizedId(const chipcore::asn1::AlgorithmIdentifier& ai) {
    if (text(ai.algorithm) != tr::standardizedDomainParameters || !ai.parameters) return std::nullopt;
    SNACC::AsnInt id;
    // The parameters can be of any type, so they are encoded again and tried as an INTEGER.
    // Anything else, such as explicit parameters, gives no identifier.
    if (!decode(id, encode(*ai.parameters))) return std::nullopt;
    return toInt(id);
}

crypto::BigInteger bn(const BIGNUM* b) {
    if (!b) return crypto::BigInteger();
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(b)));
    // Zero has no significant bytes in OpenSSL, so BN_num_bytes gives 0 and there is nothing to
    // copy.
    if (bytes.empty()) return crypto::BigInteger();
    BN_bn2bin(b, bytes.data());
    return crypto::BigInteger(bytes.data(), bytes.size(), false);
}

// Named curves by identifier, explicit prime-field curves through OpenSSL.
std::optional<crypto::ECParameter> toECParameter(const Bytes& der) {
    // A key without parameters is accepted with default ones; nullopt is kept for parameters that
    // cannot be read.
    if (der.empty()) return crypto::ECParameter();
    // 0x06 is the DER tag of an object identifier, which means a named curve. Any other tag goes
    // to OpenSSL as explicit parameters.
    if (der[0] == 0x06) {
        SNACC::AsnOid oid;
        if (!decode(oid, der)) return std::nullopt;
        auto curve = crypto::CurveDB::lookup(text(oid));
        if (!curve) return std::nullopt;
        return static_cast<crypto::ECParameter>(*curve);
    }
    // The d2i functions advance the pointer they are given, so they get a copy.
    const unsigned char* p = der.data();
    EC_GROUP* group = d2i_ECPKParameters(nullptr, &p, static_cast<long>(der.size()));
    if (!group) return std::nullopt;
    std::optional<crypto::ECParameter> out;
    BIGNUM* prime = BN_new();
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    // The generator, the order and the cofactor belong to the group. They must not be freed here
    // and must be read before EC_GROUP_free.
    const EC_POINT* g = EC_GROUP_get0_generator(group);
    if (prime && a && b && x && y && g && EC_GROUP_get_curve(group, prime, a, b, nullptr) == 1 &&
        EC_POINT_get_affine_coordinates(group, g, x, y, nullptr) == 1) {
        const crypto::BigInteger order = bn(EC_GROUP_get0_order(group));
        const int cofactor = static_cast<int>(BN_get_word(EC_GROUP_get0_cofactor(group)));
        crypto::ECFpCurve curve(bn(prime), bn(a), bn(b), crypto::BigInteger(order), cofactor);
        out = crypto::ECParameter(curve, crypto::ECPoint(bn(x), bn(y)), order, cofactor);
    }
    // Success and failure both come through here, which is why the condition above does not return
    // early. BN_free accepts null, so a failed BN_new needs no special case.
    BN_free(prime);
    BN_free(a);
    BN_free(b);
    BN_free(x);
    BN_free(y);
    EC_GROUP_free(group);
    return out;
}

// SEQUENCE { prime, base, third INTEGER OPTIONAL }: PKCS#3 and X9.42 both start so.
std::optional<crypto::DHParameter> toDHParameter(const Bytes& der) {
    if (der.empty()) return crypto::DHParameter();
    const unsigned char* p = der.data();
    STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    if (!seq) return std::nullopt;
    std::optional<crypto::DHParameter> out;
    crypto::BigInteger values[3];
    const int n = sk_ASN1_TYPE_num(seq);
    bool ok = n >= 2;
    // Stops after three elements, so whatever follows is neither read nor type-checked. With only
    // two elements the third value stays a default BigInteger.
    for (int i = 0; ok && i < n && i < 3; ++i) {
        const ASN1_TYPE* t = sk_ASN1_TYPE_value(seq, i);
        if (!t || t->type != V_ASN1_INTEGER) {
            ok = false;
            break;
        }
        BIGNUM* b = ASN1_INTEGER_to_BN(t->value.integer, nullptr);
        if (!b) {
            ok = false;
            break;
        }
        values[i] = bn(b);
        BN_free(b);
    }
    if (ok) out = crypto::DHParameter(values[0], values[1], values[2]);
    // Frees the elements along with the stack; the numbers were already copied into values.
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
}

// Appends the record only after the parameters, and for DH the key too, have been decoded, so an
// early return leaves the list unchanged. A key without an identifier gets -1.
void addPublicKey(SecurityInfos& out, const std::string& protocol, const Bytes& entry) {
    tr::ChipAuthenticationPublicKeyInfo info;
    if (!decode(info, entry)) return;
    const auto& spki = info.chipAuthenticationPublicKey;
    ChipAuthenticationPublicKeyInfo record;
    record.protocol = protocol;
    record.algorithm = text(spki.algorithm.algorithm);
    record.keyId = info.keyId ? toInt(*info.keyId) : -1;
    Bytes key(spki.subjectPublicKey.data(), spki.subjectPublicKey.data() + spki.subjectPublicKey.length());
    // Does not harm well-formed keys: an uncompressed EC point starts with 04 and a DER INTEGER
    // with 02.
    stripLeadingZeros(key);
    const Bytes params = spki.algorithm.parameters ? encode(*spki.algorithm.parameters) : Bytes();
    if (record.algorithm == kEcPublicKey) {
        auto ec = toECParameter(params);
        if (!ec) return;
        record.ecParameter = *ec;
        record.publicKey = key;
    } else if (record.algorithm == kDhKeyAgreement) {
        auto dh = toDHParameter(params);
        if (!dh) return;
        SNACC::AsnInt y;
        // For DH the key bits hold a DER INTEGER. With content 00 C1 05, the leading zero only
        // keeps the number positive, and stripping it leaves C1 05.
        if (!decode(y, key)) return;
        Bytes value(y.c_str(), y.c_str() + y.length());
        stripLeadingZeros(value);
        record.dhParameter = *dh;
        record.publicKey = value;
    } else {
        return;
    }
    out.chipAuthenticationPublicKeyInfos.push_back(std::move(record));
}

void addPassword(SecurityInfos& out, const std::string& protocol, const Bytes& entry) {
    tr::PasswordInfo info;
    if (!decode(info, entry)) return;
    const PaceCredential key = convertPaceCredential(protocol);
    PasswordInfo record(protocol, toInt(info.requiredPwdData.pwdIdPwdId));
    if (const tr::OptionalPwdData* opt = info.optionalPwdData) {
        // Flags are rebuilt only when the optional block is present; without it the record keeps
        // the values its constructor set. Bit 0 of the bit string becomes the lowest bit, so bits
        // 0 and 4 give 17, and bits from 12 on are ignored.
        record.pwdFlags = 0;
        for (std::size_t bit = 0; bit < 12 && bit < opt->pwdFlags.BitLen(); ++bit) {
            if (opt->pwdFlags.GetBit(bit)) record.pwdFlags |= uint64_t{1} << bit;
        }
        // -1 marks a length the card did not state.
        record.minLength = opt->minLength ? toInt(*opt->minLength) : -1;
        record.storedLength = opt->storedLength ? toInt(*opt->storedLength) : -1;
        record.maxLength = opt->maxLength ? toInt(*opt->maxLength) : -1;
        record.pwdType = opt->pwdType ? toInt(*opt->pwdType) : 2;
    }
    out.passwordInfos.emplace(key, std::move(record));
}

// One entry by the first classifier that accepts its protocol; throws the integer
// error of toInteger and the decoders' errors, which the caller turns into a skip.
void addEntry(SecurityInfos& out, std::vector<PACEInfo>& pace, std::map<std::string, PACEDomainParameterInfo>& paceDomains,
              const std::string& protocol, const Bytes& entry) {
    if (isPaceObjectIdentifer(protocol)) {
        tr::PACEInfo info;
        if (!decode(info, entry)) return;
        PACEInfo record;
        record.protocol = protocol;
        record.version = toInt(info.version);
        record.parameterId = info.parameterId ? toInt(*info.parameterId) : 0;
        // Kept aside instead of going into out, because the matching domain parameters may come
        // later in the set. An absent parameterId becomes 0 here, while an absent keyId elsewhere
        // becomes -1.
        pace.push_back(record);
    } else if (isPaceDomainParameterInfoObjectIdentifer(protocol)) {
        tr::PACEDomainParameterInfo info;
        if (!decode(info, entry)) return;
        auto id = standardizedId(info.domainParameter);
        if (!id) return;
        PACEDomainParameterInfo record;
        record.protocol = protocol;
        record.domainParameter = AlgorithmIdentifier(tr::standardizedDomainParameters, *id);
        record.parameterId = info.parameterId ? toInt(*info.parameterId) : 0;
        // emplace keeps the first entry, so a second one for the same protocol has no effect.
        paceDomains.emplace(protocol, record);
    } else if (isPasswordInfoObjectIdentifer(protocol)) {
        addPassword(out, protocol, entry);
    } else if (isChipAuthenticationInfoObjectIdentifer(protocol)) {
        tr::ChipAuthenticationInfo info;
        if (!decode(info, entry)) return;
        out.chipAuthenticationInfos.push_back({protocol, toInt(info.version), info.keyId ? toInt(*info.keyId) : -1});
    } else if (isChipAuthenticationDomainParameterInfoObjectIdentifer(protocol)) {
        tr::ChipAuthenticationDomainParameterInfo info;
        if (!decode(info, entry)) return;
        // Only standardized parameters are recorded; an entry with explicit ones is left out.
        auto id = standardizedId(info.domainParameter);
        if (!id) return;
        out.chipAuthenticationDomainParameterInfos.push_back(
            {protocol, AlgorithmIdentifier(tr::standardizedDomainParameters, *id), info.keyId ? toInt(*info.keyId) : -1});
    } else if (isChipAuthenticationPublicKeyInfoObjectIdentifer(protocol)) {
        addPublicKey(out, protocol, entry);
    } else if (isTerminalAuthenticationInfoObjectIdentifer(protocol)) {
        tr::TerminalAuthenticationInfo info;
        // Only the presence of a readable entry is recorded, not its version.
        if (decode(info, entry)) out.terminalAuthentication = true;
    } else if (isCardInfoObjectIdentifer(protocol)) {
        tr::CardInfo info;
        if (decode(info, entry)) out.cardInfo = CardInfo{std::string(info.urlCardInfo), {}, {}};
    } else if (isPrivilegedTerminalInfoObjectIdentifer(protocol)) {
        tr::PrivilegedTerminalInfo info;
        decode(info, entry);
    }
}

}  // namespace

AlgorithmIdentifier::AlgorithmIdentifier(std::string algorithm_, int32_t value) : algorithm(std::move(algorithm_)) {
    // The value is stored as four bytes, lowest first, not as DER: 13 becomes 0D 00 00 00. Readers
    // of parameters must use the same order. The cast to unsigned keeps the shifts well defined
    // for negative values.
    const uint32_t v = static_cast<uint32_t>(value);
    parameters = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
}

bool PACEInfo::isGenericMapping() const { return isPaceGenericMapping(protocol); }
bool PACEInfo::isIntegratedMapping() const { return isPaceIntegratedMapping(protocol); }
bool PACEInfo::isDH() const { return isPaceDH(protocol); }
bool PACEInfo::isECDH() const { return isPaceECDH(protocol); }

int32_t toInteger(const uint8_t* content, std::size_t length) {
    if (length == 0 || !content) return 0;
    // Longer content would lose its top bytes in the shifts below, so it is refused instead of
    // cut.
    if (length > 4) {
        throw SNACC::SnaccException(__FILE__, __LINE__, "toInteger", "integer is too big for conversion to type",
                                    INTEGER_ERROR);
    }
    // INTEGER content is two's complement, so a set top bit fills the upper bytes with ones: FF
    // gives -1 and 80 gives -128, while 00 80 gives 128.
    uint32_t v = (content[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (std::size_t i = 0; i < length; ++i) v = (v << 8) | content[i];
    return static_cast<int32_t>(v);
}

SecurityInfos parseEfSecurityInfos(std::vector<uint8_t> content) {
    SecurityInfos out;
    tr::SecurityInfos set;
    if (content.empty() || !decode(set, content)) return out;
    std::vector<PACEInfo> pace;
    std::map<std::string, PACEDomainParameterInfo> paceDomains;
    for (const tr::SecurityInfo& info : set) {
        // The try block sits inside the loop so that an oversized integer or a broken entry costs
        // only that entry.
        try {
            addEntry(out, pace, paceDomains, text(info.protocol), encode(info));
        } catch (const std::exception&) {
            // Bad card data leaves this entry out, never the file.
        }
    }
    for (const PACEInfo& p : pace) {
        PACESecurityInfo record;
        // Assigns the base part only; domainParameterInfo is filled below when a match exists.
        static_cast<PACEInfo&>(record) = p;
        // The domain parameters announced for the protocol's mapping family.
        const std::size_t dot = p.protocol.rfind('.');
        // Cutting the last component gives the family: 0.4.0.127.0.7.2.2.4.2.2 becomes
        // 0.4.0.127.0.7.2.2.4.2, the form used as key in paceDomains. Without a match the record
        // is still added, just without domain parameters.
        if (dot != std::string::npos) {
            auto it = paceDomains.find(p.protocol.substr(0, dot));
            if (it != paceDomains.end()) record.domainParameterInfo = it->second;
        }
        out.paceInfos.push_back(std::move(record));
    }
    // When no chip authentication entry was readable, one is made up for each public key, with the
    // key's own protocol identifier and keyId and version 0. This must come after the loop, when
    // all keys are known.
    if (out.chipAuthenticationInfos.empty()) {
        for (const auto& key : out.chipAuthenticationPublicKeyInfos) {
            out.chipAuthenticationInfos.push_back({key.protocol, 0, key.keyId});
        }
    }
    return out;
}

}  // namespace chipcore::eac
