#include "cardemu/Pkcs15TestCard.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "asn1/P15CardImage.h"
#include "chipcore/asn1/AuthenticationObjectHelpher.h"
#include "chipcore/asn1/CertificateObjectHelpher.h"
#include "chipcore/asn1/DataContainerObjectHelper.h"
#include "chipcore/asn1/PrivateKeyObjectHelper.h"
#include "chipcore/asn1/PublicKeyObjectHelper.h"

namespace cardemu {

namespace dm = chipcore::datamodel;
namespace p15 = chipcore::iso7816_15;
using namespace p15image;

const Bytes Pkcs15TestCard::kAtr = {0x3B, 0xFB, 0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x81, 0x00,
                                    0x70, 0x00, 0x40, 0x00, 0x21, 0x01, 0x01, 0x90, 0x00, 0xE3};
const Bytes Pkcs15TestCard::kAppletAid = {0xF0, 0x49, 0x61, 0x73, 0x45, 0x63, 0x63, 0x52, 0x6F, 0x6F, 0x74};
const Bytes Pkcs15TestCard::kApplicationAid = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
const Bytes Pkcs15TestCard::kSerialNumber = {0x43, 0x56, 0x58, 0x00, 0x01};

Bytes readFixture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.empty()) throw std::runtime_error("missing fixture " + path);
    return b;
}

PKey privateKeyFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (!k) throw std::runtime_error("fixture key does not decode");
    return PKey(k, EVP_PKEY_free);
}

Bytes bnParam(const PKey& key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key.get(), name, &bn);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

Bytes ecPoint(const PKey& key) {
    std::size_t n = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &n);
    Bytes out(n);
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), n, &n);
    return out;
}

Bytes pinBlock(const std::string& pin) {
    Bytes b(pin.begin(), pin.end());
    b.resize(8, 0xFF);
    return b;
}

Bytes publicTemplate(const PKey& key) {
    Bytes members;
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
        FileSystemCard::appendTlv(members, 0x81, bnParam(key, OSSL_PKEY_PARAM_RSA_N));
        FileSystemCard::appendTlv(members, 0x82, bnParam(key, OSSL_PKEY_PARAM_RSA_E));
    } else {
        FileSystemCard::appendTlv(members, 0x86, ecPoint(key));
    }
    Bytes out;
    FileSystemCard::appendTlv(out, 0x7F49, members);
    return out;
}

KeyDirectories keyDirectories(const Bytes& aod, const dm::CardPath& base, const PKey& rsaKey, const PKey& ecKey,
                              const Bytes& rsaCertificate, const Bytes& ecCertificate, const KeyFiles& files,
                              bool nonRepudiation, const KeyNaming& naming) {
    KeyDirectories out;
    chipcore::asn1::AuthIdMap authIds;
    chipcore::asn1::SecurityEnvMap environments;
    chipcore::asn1::AuthenticationObjectHelpher::fillAuthIdMap(aod, authIds, environments);
    for (auto& c : chipcore::asn1::AuthenticationObjectHelpher::toCredentials(aod, authIds, environments, base))
        out.credentials[c->getCredentialID()] = std::move(c);
    const uint8_t userPin = authIds.at({0x01});
    const dm::CredentialMap& credentials = out.credentials;
    auto at = [&](uint16_t id) {
        dm::CardPath p = base;
        p.id = id;
        return p;
    };
    const dm::KeyPropertySet properties(0x1B);  // sensitive, always sensitive, never extractable, local
    dm::KeyOperationSet rsaOperations;
    for (auto op : {dm::KeyOperation::Sign, dm::KeyOperation::Decipher}) rsaOperations.set(dm::bitOf(op));
    if (nonRepudiation) rsaOperations.set(dm::bitOf(dm::KeyOperation::NonRepudiation));
    dm::KeyOperationSet ecOperations;
    ecOperations.set(dm::bitOf(dm::KeyOperation::Sign));
    dm::KeyOperationSet verify;
    verify.set(dm::bitOf(dm::KeyOperation::Verify));
    const Bytes p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    const Bytes &rsaId = naming.rsaId, &ecId = naming.ecId;
    const std::string& prefix = naming.labelPrefix;
    const std::map<unsigned, dm::CryptoMechanism> references;

    dm::RsaPrivateKeyObject rsaPrivate(rsaId, at(files.rsaKey), properties, rsaOperations, prefix + "RSA key", true, false,
                                       false, true);
    rsaPrivate.setKeySize(2048);
    rsaPrivate.setDefaultCredentialId(userPin);
    dm::EcPrivateKeyObject ecPrivate(ecId, at(files.ecKey), properties, ecOperations, p256, prefix + "EC key", true, false,
                                     false, true);
    ecPrivate.setKeySize(256);
    ecPrivate.setDefaultCredentialId(userPin);
    out.prkd = chipcore::asn1::PrivateKeyObjectHelper::toVector(rsaPrivate, base, references, credentials);
    append(out.prkd, chipcore::asn1::PrivateKeyObjectHelper::toVector(ecPrivate, base, references, credentials));

    dm::RsaPublicKeyObject rsaPublic(rsaId, at(files.rsaKey), dm::KeyPropertySet(), verify, prefix + "RSA key", false, false,
                                     false, true);
    rsaPublic.setKeySize(2048);
    rsaPublic.setPublicModulus(bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_N));
    rsaPublic.setPublicExponent(bnParam(rsaKey, OSSL_PKEY_PARAM_RSA_E));
    rsaPublic.setDirectValue(true);
    dm::EcPublicKeyObject ecPublic(ecId, at(files.ecKey), dm::KeyPropertySet(), verify, p256, prefix + "EC key", false, false,
                                   false, true);
    ecPublic.setKeySize(256);
    ecPublic.setEcPoint(ecPoint(ecKey));
    ecPublic.setDirectValue(true);
    out.pukd = chipcore::asn1::PublicKeyObjectHelper::toVector(rsaPublic, base, references, credentials);
    append(out.pukd, chipcore::asn1::PublicKeyObjectHelper::toVector(ecPublic, base, references, credentials));

    dm::X509CertificateObject rsaCert(rsaId, at(files.rsaCertificate), prefix + "RSA certificate", false, false, false, true);
    rsaCert.setValue(rsaCertificate);
    dm::X509CertificateObject ecCert(ecId, at(files.ecCertificate), prefix + "EC certificate", false, false, false, true);
    ecCert.setValue(ecCertificate);
    out.cd = chipcore::asn1::CertificateObjectHelpher::toVector(rsaCert, base, credentials);
    append(out.cd, chipcore::asn1::CertificateObjectHelpher::toVector(ecCert, base, credentials));
    return out;
}

Bytes cardTokenInfo(const Bytes& serial, const std::string& label, bool oaep) {
    p15::CIAInfo info;
    info.version.Set(1);
    info.serialNumber = octs(serial);
    info.manufacturerID = new SNACC::UTF8String();
    setText(*info.manufacturerID, "Corvex");
    info.label = new SNACC::UTF8String();
    setText(*info.label, label);
    setBits(info.cardflags, 3, {1});
    info.supportedAlgorithms = new p15::CIAInfoSeqOf1();
    info.supportedAlgorithms->push_back(algorithm(1, 0x01, {1, 5}));    // RSA PKCS#1: sign, decipher
    info.supportedAlgorithms->push_back(algorithm(2, 0x1041, {1}));     // ECDSA: sign
    info.supportedAlgorithms->push_back(algorithm(3, 0x40, {1}));       // SHA-256 RSA PKCS#1
    info.supportedAlgorithms->push_back(algorithm(4, 0x1044, {1}));     // ECDSA SHA-256
    info.supportedAlgorithms->push_back(algorithm(5, 0x0D, {1}));       // RSA-PSS over a digest
    info.supportedAlgorithms->push_back(algorithm(6, 0x43, {1}));       // SHA-256 RSA-PSS
    if (oaep) info.supportedAlgorithms->push_back(algorithm(7, 0x09, {5}));  // RSA-OAEP deciphering
    // The card generates its key pairs (GENERATE ASYMMETRIC KEY PAIR) and says so.
    info.supportedAlgorithms->push_back(algorithm(8, 0x00, {7}));       // RSA key pair generation
    info.supportedAlgorithms->push_back(algorithm(9, 0x1040, {7}));     // EC key pair generation
    info.lastUpdate = new p15::LastUpdate();
    info.lastUpdate->choiceId = p15::LastUpdate::generalizedTimeCid;
    info.lastUpdate->generalizedTime = new SNACC::GeneralizedTime("20260101120000Z");
    return der(info);
}

std::string Pkcs15TestCard::defaultFixtures() {
    return CORVEX_CARDEMU_DATA "/pkcs15";
}

std::string Pkcs15TestCard::otherFixtures() {
    return CORVEX_CARDEMU_DATA "/pkcs15-other";
}

Pkcs15TestCard::Pkcs15TestCard(const std::string& fixtures, const Bytes& ee00, const Bytes& serial,
                               const Bytes& serialFile)
    : IasEccCard(Protocol::T1, kAppletAid, false) {
    m_rsaKey = privateKeyFromDer(readFixture(fixtures + "/rsa2048-key.der"));
    m_ecKey = privateKeyFromDer(readFixture(fixtures + "/ec256-key.der"));
    m_rsaCertificate = readFixture(fixtures + "/rsa2048-cert.der");
    m_ecCertificate = readFixture(fixtures + "/ec256-cert.der");

    // The AOD, and the credentials it gives, by which the other directory files name their PIN.
    Bytes aod = p15image::pin("User PIN", 0x01, {4, 5}, 0x81, "20260101120000Z", 0x02, 1);
    // The SO PIN's time of last change does not read as one (not 15 characters): never set, to
    // be changed before the token is initialised.
    append(aod, p15image::pin("SO PIN", 0x02, {4, 5, 7}, 0x82, "00000000000000", 0, 2));
    dm::CardPath base;
    base.adfList.push_back(kApplicationAid);
    const KeyDirectories keys = keyDirectories(aod, base, m_rsaKey, m_ecKey, m_rsaCertificate, m_ecCertificate,
                                               {0x0081, 0x0082, 0x4601, 0x4602}, true);
    const dm::CredentialMap& credentials = keys.credentials;
    const Bytes &prkd = keys.prkd, &pukd = keys.pukd, &cd = keys.cd;
    auto at = [&](uint16_t id) {
        dm::CardPath p = base;
        p.id = id;
        return p;
    };

    // Directory files have room to grow; zero bytes fill them after their entries.
    constexpr std::size_t kDirectorySize = 2048;
    const Bytes demo = {'C', 'o', 'r', 'v', 'e', 'x', ' ', 'd', 'e', 'm', 'o'};
    dm::OpaqueDataObject data(at(0x4701), "Corvex", "Demo data", false, true, false, true);
    const Bytes dcod = chipcore::asn1::DataContainerObjectHelper::toVector(data, base, credentials);

    Bytes od = odEntry(p15::CIOChoice::privateKeysCid, 0x4402);
    append(od, odEntry(p15::CIOChoice::publicKeysCid, 0x4403));
    append(od, odEntry(p15::CIOChoice::certificatesCid, 0x4404));
    append(od, odEntry(p15::CIOChoice::dataContainerObjectsCid, 0x4405));
    append(od, odEntry(p15::CIOChoice::authObjectsCid, 0x4401));

    Bytes serialRecord = {0x5A, static_cast<uint8_t>(serial.size())};
    append(serialRecord, serial);
    addEf({}, 0xD003, serialFile.empty() ? serialRecord : serialFile);
    addEf({}, 0x2F00, dirRecord(kApplicationAid, "Corvex PKCS#15", {0x3F, 0x00, 0x50, 0x15}));
    nameMf(kAppletAid);
    addDf({}, kDf, kApplicationAid);
    addEf({kDf}, 0x5031, od);
    addEf({kDf}, 0x5032, cardTokenInfo(serial));
    addEf({kDf}, 0x4401, aod, kDirectorySize);
    addEf({kDf}, 0x4402, prkd, kDirectorySize);
    addEf({kDf}, 0x4403, pukd, kDirectorySize);
    addEf({kDf}, 0x4404, cd, kDirectorySize);
    addEf({kDf}, 0x4405, dcod, kDirectorySize);
    addEf({kDf}, 0x4601, m_rsaCertificate);
    addEf({kDf}, 0x4602, m_ecCertificate);
    addEf({kDf}, 0x4701, demo);
    if (!ee00.empty()) addEf({kDf}, 0xEE00, ee00);
    addPinSdo(0x02, pinBlock(kSoPin), 2);
    addPinSdo(0x01, pinBlock(kUserPin), 1, 3, 0x82);
    // The pairs are SDOs 01 and 02 (references 81 and 82), used after the user PIN.
    addKeyPairSdo(0x01, m_rsaKey, kUserKeyRules);
    addKeyPairSdo(0x02, m_ecKey, kUserKeyRules);
    behaviour().userAuthenticationPin = 0x81;
    // A 2048-bit cryptogram travels in one extended-length command.
    setExtendedLength(true);
}

PKey Pkcs15TestCard::publicKeyAt(uint8_t reference, bool ec) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_public.find(reference);
    if (it != m_public.end()) return it->second;
    lock.unlock();
    // A pair the IAS-ECC commands made: the SDO of its reference.
    return reference & 0x80 ? keyOf(reference & 0x1F, ec) : PKey();
}

Bytes Pkcs15TestCard::execute(const Command& c) {
    if (c.cla == 0x00 && c.ins == 0x46) return generateKeyPair(c);
    if (c.cla == 0x80 && c.ins == 0xE4) return deleteKey(c);
    if (c.ins == 0x47 && m_failGeneration) {
        const uint16_t fail = m_failGeneration;
        m_failGeneration = 0;
        return sw(fail);
    }
    return IasEccCard::execute(c);
}

namespace {

PKey generateRsa(unsigned bits, const Bytes& exponent) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    EVP_PKEY* key = nullptr;
    const bool ok = ctx && e && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) == 1 &&
                    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        EVP_PKEY_free(key);
        return {};
    }
    return PKey(key, EVP_PKEY_free);
}

PKey generateEc(const Bytes& oid) {
    const unsigned char* p = oid.data();
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.size()));
    const int nid = object ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    if (nid == NID_undef) return {};
    EVP_PKEY* key = EVP_EC_gen(OBJ_nid2sn(nid));
    return key ? PKey(key, EVP_PKEY_free) : PKey();
}

}  // namespace

Bytes Pkcs15TestCard::generateKeyPair(const Command& c) {
    if (c.p1 == 0x81) {
        auto it = m_public.find(c.p2);
        if (it == m_public.end()) return sw(0x6A88);
        return deliver(publicTemplate(it->second), c.hasLe, c.le);
    }
    if (c.p1 != 0x00) return sw(0x6A86);
    if (!FileSystemCard::granted(0x81)) return sw(0x6982);
    if (m_failGeneration) {
        const uint16_t fail = m_failGeneration;
        m_failGeneration = 0;
        return sw(fail);
    }
    if (c.p2 == 0 || hasKey(c.p2) || m_public.count(c.p2)) return sw(0x6A89);
    uint32_t tag = 0;
    std::size_t v = 0, n = 0;
    if (!nextTlv(c.data, 0, tag, v, n) || tag != 0xAC || v + n != c.data.size()) return sw(0x6A80);
    Bytes algorithm, parameter;
    for (std::size_t at = v; at < v + n;) {
        uint32_t t;
        std::size_t iv, in;
        if (!nextTlv(c.data, at, t, iv, in)) return sw(0x6A80);
        const Bytes value(c.data.begin() + static_cast<std::ptrdiff_t>(iv),
                          c.data.begin() + static_cast<std::ptrdiff_t>(iv + in));
        if (t == 0x80) algorithm = value;
        if (t == 0x81) parameter = value;
        at = iv + in;
    }
    PKey key;
    if (algorithm == Bytes{0x01} && parameter.size() > 2) {
        const unsigned bits = (unsigned(parameter[0]) << 8) | parameter[1];
        if (bits < 1024 || bits > 4096) return sw(0x6A80);
        key = generateRsa(bits, Bytes(parameter.begin() + 2, parameter.end()));
    } else if (algorithm == Bytes{0x02}) {
        key = generateEc(parameter);
    }
    if (!key) return sw(0x6A80);
    storeKey(c.p2, key, 0x81);
    m_public[c.p2] = key;
    return deliver(publicTemplate(key), c.hasLe, c.le);
}

Bytes Pkcs15TestCard::deleteKey(const Command& c) {
    if ((c.p1 & 0x03) == 0 || (c.p1 & ~0x03) != 0) return sw(0x6A86);
    if (!FileSystemCard::granted(0x81)) return sw(0x6982);
    const bool privatePart = c.p1 & 0x01, publicPart = c.p1 & 0x02;
    if ((!privatePart || !hasKey(c.p2)) && (!publicPart || !m_public.count(c.p2))) return sw(0x6A88);
    if (privatePart) eraseKey(c.p2);
    if (publicPart) m_public.erase(c.p2);
    return sw(0x9000);
}

}  // namespace cardemu
