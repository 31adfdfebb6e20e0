// Keys, key containers, files and KSP objects of the card line.
#include <optional>

#include "chipcore/asn1/FileSystemHelper.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/card/cardservice/PublicKeyInfo.h"
#include "chipcore/card/veritra/VeritraService.h"
#include "chipcore/core/Guid.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/datamodel/Builders.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/RSAPadding.h"
#include "chipcore/framework-crypto/SecureRandom.h"

namespace chipcore::veritra {

using namespace datamodel;
using CardStatus = card::Iso7816CardInterface::Status;
using Bytes = std::vector<uint8_t>;

namespace {

// The card reports its own status type, apart from the service's Status. Raw card codes are
// compared with these constants, and convertStatus is applied where a result leaves this code.
constexpr CardStatus kCardOk = card::Iso7816CardInterface::kOk;
constexpr CardStatus kCardNotFound = card::Iso7816CardInterface::kNotFound;
constexpr uint16_t kFileSystemFid = 0xFF00;

// Content identifiers carry the high bit while card commands take the low seven bits: 0x81 becomes
// reference 1 and 0x9F becomes 31. Two identifiers that differ in the higher bits alone name the
// same key on the card.
uint8_t referenceOf(const CardPath& path) {
    return static_cast<uint8_t>(path.id & 0x7F);
}

// Reads the leading two bytes of a path element: {0xFC, 0x01} gives 0xFC01, a lone byte counts as
// the value itself, and later bytes are ignored. An empty element gives 0, which the KSP methods
// use for the root directory.
uint16_t bigEndian(const Bytes& element) {
    if (element.empty()) return 0;
    if (element.size() == 1) return element[0];
    return static_cast<uint16_t>(element[0] << 8 | element[1]);
}

// Key sizes of secret keys come in bits, DES sizes sometimes in bytes.
uint32_t secretBits(const SecretKeyObject& key) {
    // Anything from 1 to 63 is taken as bytes, so 16 becomes 128 and 24 becomes 192, while 64 and
    // above are bits already. Zero stays 0 and means the size is unknown.
    const uint32_t size = key.getKeySize();
    return size != 0 && size < 64 ? size * 8 : size;
}

// Decides by trying to build a public key from the point. An exception, a null key and an empty
// key all count as "not on the curve", so the caller can test the result inside a plain condition.
bool onCurve(const crypto::NamedCurve& curve, const Buffer& point) {
    try {
        auto key = crypto::ECPublicKey::create(curve, crypto::ECPoint::create(point));
        return key && !key->empty();
    } catch (...) {
        return false;
    }
}

// Length of an uncompressed point: one leading byte and two coordinates rounded up to whole bytes.
// 256 bits give 65 bytes and 384 bits give 97.
std::size_t pointSize(int bits) {
    return 2 * ((static_cast<std::size_t>(bits) + 7) / 8) + 1;
}

// The hash of a hashed PSS mechanism; none for every other mechanism.
std::optional<crypto::Hash::Algorithm> pssHashOf(CryptoMechanism m) {
    using H = crypto::Hash;
    // RsaPkcsPss names no hash and so ends in the default branch with the non-PSS mechanisms.
    // signRsaInternalAuth has to tell it apart from those itself.
    switch (m) {
        case CryptoMechanism::Sha1RsaPkcsPss: return H::HASH_SHA1;
        case CryptoMechanism::Sha224RsaPkcsPss: return H::HASH_SHA224;
        case CryptoMechanism::Sha256RsaPkcsPss: return H::HASH_SHA256;
        case CryptoMechanism::Sha384RsaPkcsPss: return H::HASH_SHA384;
        case CryptoMechanism::Sha512RsaPkcsPss: return H::HASH_SHA512;
        case CryptoMechanism::Sha3_224RsaPkcsPss: return H::HASH_SHA3_224;
        case CryptoMechanism::Sha3_256RsaPkcsPss: return H::HASH_SHA3_256;
        case CryptoMechanism::Sha3_384RsaPkcsPss: return H::HASH_SHA3_384;
        case CryptoMechanism::Sha3_512RsaPkcsPss: return H::HASH_SHA3_512;
        default: return std::nullopt;
    }
}

}  // namespace

// Identifiers 2 to 7 are symmetric and 8 to 14 belong to key pairs. removeKnwownObjects loops over
// exactly these two ranges, so an identifier added here must be added there too. The result 255 is
// a marker inside the value range and has to be tested before a command is built from it.
AlgoId algoIdFor(KeyType type, uint32_t bits) {
    switch (type) {
        case KeyType::Rsa:
            switch (bits) {
                case 1024: return 8;
                case 1280: return 9;
                case 1536: return 10;
                case 1792: return 11;
                case 2048: return 12;
                default: return 255;
            }
        case KeyType::Ec: return bits == 256 ? 13 : bits == 384 ? 14 : 255;
        case KeyType::Aes: return bits == 128 ? 5 : bits == 192 ? 6 : bits == 256 ? 7 : 255;
        // DES sizes count the parity bits, so the accepted values are 64, 128 and 192. A size
        // given as 112 or 168 yields 255.
        case KeyType::Des: return bits == 64 ? 2 : bits == 128 ? 3 : bits == 192 ? 4 : 255;
        default: return 255;
    }
}

// Twelve bytes for a key pair, fourteen for a secret key. writeHeader also takes the length from
// these constants when it sends an all-zero condition, so their sizes matter for keys that are not
// private as well.
const Bytes VeritraService::kPairAccessCondition = {0x00, 0x81, 0x00, 0x83, 0x00, 0x81,
                                                    0x00, 0x81, 0x00, 0x81, 0x00, 0x81};
const Bytes VeritraService::kSecretAccessCondition = {0x00, 0x81, 0x00, 0x83, 0x00, 0x81, 0x00,
                                                      0x81, 0x00, 0x81, 0x00, 0x81, 0x00, 0x81};

// The pointer belongs to the card content and lasts no longer than that content does. Null stands
// for no content or no application, and the callers treat it as "nothing known" rather than as an
// error of its own.
Application* VeritraService::firstApplication() {
    SmartCard* content = getCardObjects();
    if (!content || content->getApplications().empty()) return nullptr;
    return content->getApplications().front().get();
}

// ---- lookups

namespace {

// The same lookup for the free functions, which get just the service interface and may be handed a
// null one.
Application* firstOf(card::CardServiceInterface* service) {
    if (!service) return nullptr;
    SmartCard* content = service->getCardObjects();
    if (!content || content->getApplications().empty()) return nullptr;
    return content->getApplications().front().get();
}

// The decoded key containers of the first application with their paths.
struct Container {
    // Path of the opaque data object holding the record, which is what destroyKey needs to delete
    // the container.
    CardPath path;
    uint8_t index;
    // Links the container to its private key: it equals the identifier the key had when the record
    // was written.
    Bytes keyId;
};

// Collects the containers afresh on each call, so a container added or deleted in the content
// shows up in the next lookup. Objects that stay empty or do not decode are skipped and do not end
// the search.
std::vector<Container> containers(card::CardServiceInterface* service) {
    std::vector<Container> out;
    Application* application = firstOf(service);
    if (!application) return out;
    for (const auto& o : application->getOpaqueDataObjects()) {
        if (o->getApplication() != "CSP") continue;
        Bytes value = o->getValue();
        // The value held in the model is preferred, and the card is read when there is none. The
        // read status is not needed, because a failed read leaves the value empty and the next
        // line skips the object.
        if (value.empty()) service->readFile(o->getPath(), value, false, false);
        if (value.empty()) continue;
        Container c{o->getPath(), 0, {}};
        unsigned keySpec = 0;
        bool flags = false;
        if (asn1::P15Helper::toCSPKeyContainer(value, c.index, c.keyId, keySpec, flags)) out.push_back(c);
    }
    return out;
}

}  // namespace

// Finds the lowest unused index: with 0, 1 and 3 taken the result is 2. The value 255 means there
// is no application or 0 to 254 are all in use. Stopping the loop at 255 also keeps the eight-bit
// counter from wrapping round to 0.
uint8_t getFirstKeyContainerIndex(card::CardServiceInterface* service) {
    if (!firstOf(service)) return 255;
    std::set<uint8_t> used;
    for (const auto& c : containers(service)) used.insert(c.index);
    uint8_t index = 0;
    while (used.count(index) && index < 255) ++index;
    return index;
}

// Compares the file identifier and key type, not the rest of the path. An unknown key gives an
// empty identifier, which getCSPKeyContainerPath in turn matches with nothing.
Bytes getPrivateKeyIdfromPath(card::CardServiceInterface* service, KeyType type, const CardPath& path) {
    Application* application = firstOf(service);
    if (!application) return {};
    for (const auto& k : application->getPrivateKeys())
        if (k->getPath().id == path.id && k->keyType() == type) return k->getId();
    return {};
}

// The empty identifier is excluded because it is what a failed key lookup returns; otherwise it
// would match a container whose record has no key identifier. Without a match the result is a
// default path, and destroyKey tests its id for 0.
CardPath getCSPKeyContainerPath(card::CardServiceInterface* service, const Bytes& keyId) {
    for (const auto& c : containers(service))
        if (!keyId.empty() && c.keyId == keyId) return c.path;
    return {};
}

// Sizes come from the content, not the card, so the key must still be in the model. The result is
// in bits, and 0 means unknown, which algoIdFor turns into 255.
uint32_t VeritraService::getKeySize(ObjectType type, const CardPath& path) {
    Application* application = firstApplication();
    if (!application) return 0;
    if (type == ObjectType::SecretKey) {
        for (const auto& k : application->getSecretKeys())
            if (k->getPath().id == path.id) return secretBits(*k);
        return 0;
    }
    if (type != ObjectType::PrivateKey) return 0;
    for (const auto& k : application->getPrivateKeys())
        if (k->getPath().id == path.id && k->getKeySize() != 0) return k->getKeySize();
    // A private key entry may carry no size. The public half has the same file identifier, so its
    // size serves instead.
    for (const auto& k : application->getPublicKeys())
        if (k->getPath().id == path.id && k->getKeySize() != 0) return k->getKeySize();
    return 0;
}

// Hands out the lowest free identifier from 0x81 to 0x9F, so key pairs and secret keys share 31
// places. With 0x81 and 0x82 in use the result is 0x83. On failure the index is left untouched,
// and without an application nothing counts as taken.
bool VeritraService::firstKeyIndex(KeyObject* key, uint16_t& index) {
    if (!key) return false;
    Application* application = firstApplication();
    const KeyType type = key->keyType();
    const bool pair = type == KeyType::Rsa || type == KeyType::Ec;
    if (!pair && type != KeyType::Aes && type != KeyType::Des) return false;
    // Secret keys are placed in the key-pair range too, although secretKeyIndexBounds is wider. A
    // single range is what lets one search keep the references of both kinds apart.
    const IndexBounds bounds = keyPairIndexBounds();
    // A reference any key holds, pair or secret, is taken: MSE SET tells secret keys of one
    // reference apart by nothing.
    for (uint32_t candidate = bounds.first; candidate < bounds.second; ++candidate) {
        bool taken = false;
        if (application) {
            for (const auto& k : application->getPrivateKeys()) taken = taken || k->getPath().id == candidate;
            for (const auto& k : application->getPublicKeys()) taken = taken || k->getPath().id == candidate;
            for (const auto& k : application->getSecretKeys()) taken = taken || k->getPath().id == candidate;
        }
        if (!taken) {
            index = static_cast<uint16_t>(candidate);
            return true;
        }
    }
    return false;
}

// Finds the other half of a pair by its key identifier and copies that half's whole path. When
// there is no partner the key keeps the path it had.
void VeritraService::getAssociatedKeyPairId(KeyObject* key) {
    Application* application = firstApplication();
    if (!key || !application) return;
    if (key->getObjectType() == ObjectType::PublicKey) {
        for (const auto& k : application->getPrivateKeys())
            if (k->getId() == key->getId()) key->setPath(k->getPath());
    } else if (key->getObjectType() == ObjectType::PrivateKey) {
        for (const auto& k : application->getPublicKeys())
            if (k->getId() == key->getId()) key->setPath(k->getPath());
    }
}

// The directory is ignored because file identifiers are kept unique across the root and its
// directories: deletion on the card goes by the identifier alone.
bool VeritraService::getFirstFreeFileIndex(uint16_t, uint16_t& index) {
    const IndexBounds bounds = fileIndexBounds();
    // The last identifier, 0xFDFF, marks a full range and is not handed out, so usable values run
    // from 0xFD00 to 0xFDFE. The index is written even when the result is false, so the caller has
    // to check the result first.
    const uint32_t last = bounds.second - 1;
    uint32_t candidate = bounds.first;
    Application* application = firstApplication();
    if (application) {
        std::set<uint16_t> used;
        Directory& root = application->getRoot();
        for (const auto& [name, file] : root.getFiles()) used.insert(file.id());
        for (const auto& [name, directory] : root.getDirectories())
            for (const auto& [fileName, file] : directory.getFiles()) used.insert(file.id());
        while (candidate < last && used.count(static_cast<uint16_t>(candidate))) ++candidate;
    }
    index = static_cast<uint16_t>(candidate);
    return candidate < last;
}

// An entry with the right identifier but the other key type, or without a value, does not end the
// search. For RSA the output is the modulus alone, without the exponent. The output is cleared
// first, so kNotFound leaves it empty.
VeritraService::Status VeritraService::readPublicKey(const CardPath& path, bool ec, Bytes& out) {
    out.clear();
    Application* application = firstApplication();
    if (!application) return kNotFound;
    for (const auto& k : application->getPublicKeys()) {
        if (k->getPath().id != path.id) continue;
        if (auto* r = dynamic_cast<RsaPublicKeyObject*>(k.get()); r && !ec && !r->getPublicModulus().empty()) {
            out = r->getPublicModulus();
            return kOk;
        }
        if (auto* e = dynamic_cast<EcPublicKeyObject*>(k.get()); e && ec && !e->getEcPoint().empty()) {
            out = e->getEcPoint();
            return kOk;
        }
    }
    return kNotFound;
}

// ---- file control parameters

uint16_t VeritraService::encodeFileAccessConditionValue(const AccessCondition& c) {
    // The "always" and "never" conditions are recognised by their access byte, before the
    // credential is looked at, since the credential number counts only for the remaining
    // conditions. A credential without a case of its own gets 0x0087.
    if (c.acByte == AccessCondition::always.acByte) return 0x0000;
    if (c.acByte == AccessCondition::never.acByte) return 0xFF00;
    switch (c.credentialID) {
        case 6: return 0x0006;
        case 9: return 0x0007;
        case 10: return 0x0080;
        default: return 0x0087;
    }
}

VeritraService::Status VeritraService::buildEFControlProperties(const FileAccessConditions& conditions,
                                                                const CardPath& path, uint16_t size, Bytes& fcp) {
    // The order is fixed: read, delete, then the update condition twice. A file readable always
    // and otherwise bound to credential 9 gives 0000 0007 0007 0007.
    const uint16_t words[4] = {encodeFileAccessConditionValue(conditions.read),
                               encodeFileAccessConditionValue(conditions.deletion),
                               encodeFileAccessConditionValue(conditions.update),
                               encodeFileAccessConditionValue(conditions.update)};
    // The template length 0x15 is 21 bytes: 4 for the size, 3 for the descriptor, 4 for the file
    // identifier and 10 for tag 0x86 with its four words. It is written as a constant, so adding
    // or resizing a field means changing it as well.
    fcp = {0x62, 0x15, 0x80, 0x02, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0x82, 0x01, 0x01,
           0x83, 0x02, static_cast<uint8_t>(path.id >> 8), static_cast<uint8_t>(path.id), 0x86, 0x08};
    for (uint16_t w : words) {
        fcp.push_back(static_cast<uint8_t>(w >> 8));
        fcp.push_back(static_cast<uint8_t>(w));
    }
    return kOk;
}

// ---- key templates

VeritraService::Status VeritraService::writeHeader(AlgoId algoId, uint8_t reference, bool isPrivate, bool ec,
                                                   bool symmetric) {
    // First half of creating any key: it announces reference, algorithm and access condition. The
    // key value follows in a second PUT DATA or is made by the card's generation command, so
    // callers must stop when this step fails.
    auto* k = veritraCard();
    if (!k) return kGeneralError;
    const Bytes& defaults = symmetric ? kSecretAccessCondition : kPairAccessCondition;
    // The flag is the object's private attribute, not the kind of key. An object without it gets
    // zeros of the same length as the default condition.
    const Buffer access = isPrivate ? Buffer(defaults) : Buffer(Bytes(defaults.size(), 0));
    Buffer encoded;
    if (symmetric)
        encoded = SymmetricKeyDOCPBuilder().id(reference).algoId(algoId).accessCondition(access).build()->encoded();
    else if (ec)
        encoded = EccDOCPBuilder().id(reference).algoId(algoId).accessCondition(access).build()->encoded();
    else
        encoded = RsaDOCPBuilder().id(reference).algoId(algoId).accessCondition(access).build()->encoded();
    // A refused header wrote nothing: whatever holds the reference is not this call's to delete.
    return convertStatus(k->putData(encoded));
}

// Writes the header alone. Path and size are read from the private key, so both must be set
// beforehand. The public object is not used, which is why createRsaKey can pass null for it.
VeritraService::Status VeritraService::createRsaKeyPair(RsaPrivateKeyObject* privateKey, RsaPublicKeyObject*) {
    if (!card() || !privateKey) return kFunctionNotSupported;
    if (!veritraCard()) return kGeneralError;
    return writeHeader(algoIdFor(KeyType::Rsa, privateKey->getKeySize()), referenceOf(privateKey->getPath()),
                       privateKey->isPrivate(), false, false);
}

VeritraService::Status VeritraService::createEccKeyPair(EcPrivateKeyObject* privateKey, EcPublicKeyObject*) {
    if (!card() || !privateKey) return kFunctionNotSupported;
    if (!veritraCard()) return kGeneralError;
    return writeHeader(algoIdFor(KeyType::Ec, privateKey->getKeySize()), referenceOf(privateKey->getPath()),
                       privateKey->isPrivate(), true, false);
}

// Sends no command. The public key is marked to carry its value directly, which fits readPublicKey
// answering from the content and destroyKey having nothing to delete on the card.
VeritraService::Status VeritraService::createRsaKey(RsaPublicKeyObject* key) {
    if (key) key->setDirectValue(true);
    return kOk;
}

VeritraService::Status VeritraService::createEccKey(EcPublicKeyObject* key) {
    if (key) key->setDirectValue(true);
    return kOk;
}

// Imports in two steps, header and then value. Once the header is accepted, a failure must delete
// the reference again, or it would stay occupied on the card while the content knows nothing of
// it.
VeritraService::Status VeritraService::createRsaKey(RsaPrivateKeyObject* key, uint8_t, crypto::SecureBuffer*) {
    if (!card() || !key) return kWrongParameters;
    auto* k = veritraCard();
    if (!k) return kGeneralError;
    const Status header = createRsaKeyPair(key, nullptr);
    if (header != kOk) return header;
    const uint8_t reference = referenceOf(key->getPath());
    // The private part goes over in its CRT form: both primes, the coefficient and the two reduced
    // exponents. The full private exponent is not part of the template.
    Buffer encoded = RsaDOCPBuilder()
                         .id(reference)
                         .algoId(algoIdFor(KeyType::Rsa, key->getKeySize()))
                         .privateP(key->getPrimeP())
                         .privateQ(key->getPrimeQ())
                         .privatePQ(key->getCoefficient())
                         .privateDP1(key->getExponentP())
                         .privateDQ1(key->getExponentQ())
                         .publicModulus(Buffer(key->getPublicModulus()))
                         .publicExponent(Buffer(key->getPublicExponent()))
                         .build()
                         ->encoded();
    const CardStatus s = k->putData(encoded);
    // The encoding contains the primes, so it is cleared before the status is examined and thus on
    // success and failure alike.
    encoded.clear();
    if (s != kCardOk) {
        // The key is not in the content yet, so the caller's clean-up cannot find the header.
        k->deleteKey(reference, algoIdFor(KeyType::Rsa, key->getKeySize()));
        return convertStatus(s);
    }
    // The identifier has to be settled before the container is created, because the container
    // record stores it as the link to this key. One set by the caller is kept.
    if (key->getId().empty())
        key->setId(card::keyinfo::identifier(card::keyinfo::rsa(key->getPublicModulus(), key->getPublicExponent())));
    // The container's status does not affect the result: the key itself is on the card by now.
    createKeyContainer(*key);
    return kOk;
}

VeritraService::Status VeritraService::createEccKey(EcPrivateKeyObject* key, uint8_t, crypto::SecureBuffer*) {
    if (!card() || !key) return kWrongParameters;
    auto* k = veritraCard();
    if (!k) return kGeneralError;
    const auto curve = card::keyinfo::curveOf(key->getEcParams());
    const SecretBytes value = key->getValue();
    Bytes info = key->getPublicKeyInfo();
    // Without public key information from the caller, the public half is computed from the private
    // value, provided the curve is known.
    if (info.empty() && curve) info = card::keyinfo::ecFromPrivate(*curve, value);
    Buffer point;
    // The encoded public key information ends with the point, so the point is cut from the tail:
    // the last 65 bytes for a 256-bit curve. The length test keeps the subtraction from running
    // below zero. With no curve or too little data the point stays empty.
    if (curve && info.size() >= pointSize(curve->bits))
        point.assign(info.data() + info.size() - pointSize(curve->bits), pointSize(curve->bits));
    const AlgoId algoId = algoIdFor(KeyType::Ec, key->getKeySize());
    const uint8_t reference = referenceOf(key->getPath());
    const Status header = createEccKeyPair(key, nullptr);
    if (header != kOk) return header;
    // The scalar at the curve's full size (32 bytes for 256 bits, 48 for 384).
    const std::size_t width = (key->getKeySize() + 7) / 8;
    // The header is already on the card here, so refusing the value includes deleting it. The test
    // also protects the offset below, where a value longer than the width would make the unsigned
    // subtraction wrap.
    if (value.size() > width) {
        k->deleteKey(reference, algoId);
        return kWrongParameters;
    }
    Buffer scalar(width);
    // The value is aligned to the right: a 31-byte scalar for a 256-bit key starts at offset 1 of
    // 32.
    value.copy(scalar.ptr() + (width - value.size()));
    Buffer encoded = EccDOCPBuilder().id(reference).algoId(algoId).privateKey(scalar).publicKey(point).build()->encoded();
    const CardStatus s = k->putData(encoded);
    encoded.clear();
    if (s != kCardOk) {
        k->deleteKey(reference, algoId);
        return convertStatus(s);
    }
    // Derived from the private value rather than from the supplied information. Without a known
    // curve the identifier stays empty.
    if (key->getId().empty() && curve) key->setId(card::keyinfo::identifier(card::keyinfo::ecFromPrivate(*curve, value)));
    createKeyContainer(*key);
    return kOk;
}

// Works in the same two steps as the private key imports: header, then value, with the header
// deleted again if the second step fails.
VeritraService::Status VeritraService::createSecretKey(SecretKeyObject* key) {
    if (!card() || !key) return kWrongParameters;
    auto* k = veritraCard();
    if (!k) return kGeneralError;
    const uint32_t bits = secretBits(*key);
    const AlgoId algoId = algoIdFor(key->keyType(), bits);
    const uint8_t reference = referenceOf(key->getPath());
    const Status header = writeHeader(algoId, reference, key->isPrivate(), false, true);
    if (header != kOk) return header;
    const SecretBytes value = key->getValue();
    // A key object without a value is accepted: the header is written and the value step is left
    // out.
    if (value.empty()) return kOk;
    uint32_t algorithm = crypto::Cipher::AES256;
    // AES256 is the starting choice and is replaced for the other cases. For DES, 64 bits select
    // single DES, 192 bits three-key TDES, and the remaining size of 128 bits two-key TDES.
    if (key->keyType() == KeyType::Des)
        algorithm = bits == 64 ? crypto::Cipher::DES : bits == 192 ? crypto::Cipher::TDES : crypto::Cipher::TDES112;
    else if (bits == 128)
        algorithm = crypto::Cipher::AES128;
    else if (bits == 192)
        algorithm = crypto::Cipher::AES192;
    Buffer kcv;
    // Sixteen zero bytes are a whole number of blocks for either cipher, one for AES and two for
    // DES. If no check value can be computed, the header written above is withdrawn.
    if (!keyCheckValue(algorithm, value, 16, kcv)) {
        k->deleteKey(reference, algoId);
        return kGeneralError;
    }
    Buffer encoded = SymmetricKeyDOCPBuilder().id(reference).algoId(algoId).keyValue(value).kcv(kcv).build()->encoded();
    const CardStatus s = k->putData(encoded);
    encoded.clear();
    if (s != kCardOk) {
        k->deleteKey(reference, algoId);
        return convertStatus(s);
    }
    // The card holds the key now; no copy of it stays in the model.
    key->setValue(SecretBytes());
    return kOk;
}

// The value is drawn from the host's random generator and then imported like any other. A size of
// 16 is read as 128 bits and gives 16 random bytes. Size 0 is refused here, since createSecretKey
// would take the empty value as a request for the header alone.
VeritraService::Status VeritraService::generateKey(SecretKeyObject* key) {
    if (!key || key->getKeySize() == 0) return kGeneralError;
    key->setValue(crypto::SecureRandom::generate(secretBits(*key) / 8));
    return createSecretKey(key);
}

// ---- key containers

VeritraService::Status VeritraService::createKeyContainer(PrivateKeyObject& key) {
    // Fills in what the key object leaves open and keeps what it sets. For the index and the key
    // spec, 255 stands for "not set". The key's identifier must be final by now, because the
    // record is built from it.
    std::string name = key.getContainerName();
    if (name.empty()) name = core::Guid::create().toString();
    uint8_t index = key.getContainerIndex();
    if (index == 255) index = getFirstKeyContainerIndex(this);
    uint8_t spec = key.getContainerKeySpec();
    if (spec == 255) {
        // One of the three usages, decipher through either query or derive, makes it an exchange
        // key; otherwise it is a signature key.
        const bool exchange = key.canKeyDecipher() || key.canDecipher() || key.canDerive();
        if (key.keyType() == KeyType::Rsa) {
            spec = exchange ? 1 : 2;
        } else {
            // For EC the spec depends on size and usage: a 256-bit key that can derive gets 6, one
            // that cannot decipher or derive gets 3. Sizes not listed fall back to 1.
            switch (key.getKeySize()) {
                case 256: spec = exchange ? 6 : 3; break;
                case 384: spec = exchange ? 7 : 4; break;
                case 521: spec = exchange ? 8 : 5; break;
                default: spec = 1; break;
            }
        }
    }
    Bytes record;
    if (!asn1::P15Helper::CSPKeyContainerToBytes(index, 1, 0, spec, key.getId(), record)) return kGeneralError;
    // The application name "CSP" is what containers() filters on. Under another name the object
    // would be missed when a free index is sought and when the key's container is to be deleted.
    auto container = OpaqueDataObjectBuilder()
                         .label(name)
                         .priv(false)
                         .modifiable(true)
                         .copyable(true)
                         .destroyable(true)
                         .defaultCredentialId(0)
                         .userConsent(0)
                         .accessConditionRules(buildAc(false, 0, 0))
                         .path(CardPath())
                         .application("CSP")
                         .applicationOID({})
                         .value(record)
                         .build();
    return PKCS15Service::create(container.get(), 0, nullptr);
}

// ---- key-pair generation

VeritraService::Status VeritraService::rewriteDirectory(ObjectType kind, KeyObject& key, bool retry) {
    // Just kNotFound is worth a second attempt, made after selecting the applet, the master file
    // and the key's location anew. The statuses of those selections are not examined, as the
    // second update shows whether they helped. Other errors are returned at once.
    Status s = updateP15(kind, {});
    if (s == kNotFound && retry) {
        selectApplet(false);
        selectMF();
        goToLocation(key.getPath(), false);
        s = updateP15(kind, {});
    }
    return s;
}

// Reserves an identifier, writes the header, lets the card generate, fills both objects from the
// returned public key, adds them to the model, rewrites both directories and finally creates the
// container. Each failure after an accepted header and before the container deletes the key from
// the card, so its reference becomes free again. The credential and secret parameters are not
// used.
VeritraService::Status VeritraService::generateKeyPair(PrivateKeyObject* privateKey, PublicKeyObject* publicKey,
                                                       uint8_t, crypto::SecureBuffer*) {
    auto* k = veritraCard();
    if (!k || !privateKey || !publicKey || privateKey->keyType() != publicKey->keyType()) return kGeneralError;
    uint16_t index = 0;
    // The free identifier is found from the content, so this must happen before the new objects
    // are added to it.
    if (!firstKeyIndex(privateKey, index)) return kGeneralError;
    const KeyType type = privateKey->keyType();
    if (type != KeyType::Rsa && type != KeyType::Ec) return kGeneralError;
    // What the objects were, for a failure that must leave the token as it was.
    const CardPath publicBefore = publicKey->getPath(), privateBefore = privateKey->getPath();
    // Both halves get the same file identifier. getKeySize and readPublicKey rely on that to find
    // one half from the other's path.
    for (KeyObject* key : {static_cast<KeyObject*>(publicKey), static_cast<KeyObject*>(privateKey)}) {
        CardPath p = key->getPath();
        p.id = index;
        key->setPath(p);
        key->setNative(NativeValue::Native);
        key->setKeyProperty(KeyProperty::CardGenerated, true);
    }
    const uint8_t reference = static_cast<uint8_t>(index & 0x7F);
    AlgoId algoId = 255;
    auto restorePaths = [&] {
        publicKey->setPath(publicBefore);
        privateKey->setPath(privateBefore);
    };

    if (type == KeyType::Rsa) {
        auto* rsaPrivate = dynamic_cast<RsaPrivateKeyObject*>(privateKey);
        auto* rsaPublic = dynamic_cast<RsaPublicKeyObject*>(publicKey);
        // The comma expression runs the restore first and then yields the status. The error exits
        // before the pair joins the model use this form, so none of them leaves the reserved
        // identifier in the objects.
        if (!rsaPrivate || !rsaPublic) return restorePaths(), kGeneralError;
        privateKey->setKeyGenMechanism(KeyGenType::RsaKeyPair);
        publicKey->setKeyGenMechanism(KeyGenType::RsaKeyPair);
        // The public key's size decides. It must be copied before createRsaKeyPair, which reads
        // the size from the private key.
        rsaPrivate->setKeySize(rsaPublic->getKeySize());
        algoId = algoIdFor(KeyType::Rsa, rsaPublic->getKeySize());
        // The card has no key of another size: nothing is sent for one.
        if (algoId == 255) return restorePaths(), kWrongParameters;
        Status s = createRsaKeyPair(rsaPrivate, rsaPublic);
        // No deletion here, unlike in the exits further down: after a refused header there is
        // nothing of this call on the card.
        if (s != kOk) return restorePaths(), s;
        std::unique_ptr<PublicKeyElement> element;
        s = convertStatus(k->generateRsaKeyPair(reference, algoId, element));
        // Success without a public key is treated as a failure, because the pair could not be
        // described in the directories; the new key is then deleted.
        if (s == kOk && !element) s = kGeneralError;
        if (s != kOk) {
            k->deleteKey(reference, algoId);
            return restorePaths(), s;
        }
        // The public key as the card made it, its own exponent included.
        const Bytes modulus = element->modulus().data(), exponent = element->exponent().data();
        const Bytes info = card::keyinfo::rsa(modulus, exponent);
        if (info.empty()) {
            k->deleteKey(reference, algoId);
            return restorePaths(), kGeneralError;
        }
        // An identifier chosen by the caller wins; otherwise it is derived from the new public
        // key. The public half always takes the private one's, since getAssociatedKeyPairId joins
        // the halves by it.
        if (rsaPrivate->getId().empty()) rsaPrivate->setId(card::keyinfo::identifier(info));
        rsaPublic->setId(rsaPrivate->getId());
        rsaPrivate->setPublicModulus(modulus);
        rsaPrivate->setPublicExponent(exponent);
        rsaPrivate->setPublicKeyInfo(info);
        rsaPublic->setPublicModulus(modulus);
        rsaPublic->setPublicExponent(exponent);
        rsaPublic->setPublicKeyInfo(info);
        // The value has to travel in the directory entry, as the public key cannot be fetched from
        // the card later.
        rsaPublic->setDirectValue(true);
    } else {
        auto* ecPrivate = dynamic_cast<EcPrivateKeyObject*>(privateKey);
        auto* ecPublic = dynamic_cast<EcPublicKeyObject*>(publicKey);
        if (!ecPrivate || !ecPublic) return restorePaths(), kGeneralError;
        privateKey->setKeyGenMechanism(KeyGenType::EcKeyPair);
        publicKey->setKeyGenMechanism(KeyGenType::EcKeyPair);
        // The public key's parameters define the curve, and the size and parameters of the private
        // key are overwritten to match.
        const auto curve = card::keyinfo::curveOf(ecPublic->getEcParams());
        if (!curve) return restorePaths(), kWrongParameters;
        ecPrivate->setKeySize(static_cast<unsigned long>(curve->bits));
        ecPublic->setKeySize(static_cast<unsigned long>(curve->bits));
        ecPrivate->setEcParams(ecPublic->getEcParams());
        // A known curve may still have no identifier: 521 bits give 255, and the call ends before
        // anything is sent.
        algoId = algoIdFor(KeyType::Ec, static_cast<uint32_t>(curve->bits));
        if (algoId == 255) return restorePaths(), kWrongParameters;
        Status s = createEccKeyPair(ecPrivate, ecPublic);
        if (s != kOk) return restorePaths(), s;
        std::unique_ptr<PublicKeyElement> element;
        s = convertStatus(k->generateEccKeyPair(reference, algoId, element));
        // The point must lie on the curve asked for (another curve of the same size would give
        // the public key of a different key).
        if (s == kOk && (!element || element->point().size() != pointSize(curve->bits) || !onCurve(*curve, element->point())))
            s = kGeneralError;
        if (s != kOk) {
            k->deleteKey(reference, algoId);
            return restorePaths(), s;
        }
        const Bytes point = element->point().data();
        const Bytes info = card::keyinfo::ec(ecPublic->getEcParams(), point);
        if (info.empty()) {
            k->deleteKey(reference, algoId);
            return restorePaths(), kGeneralError;
        }
        if (ecPrivate->getId().empty()) ecPrivate->setId(card::keyinfo::identifier(info));
        ecPublic->setId(ecPrivate->getId());
        ecPrivate->setPublicKeyInfo(info);
        ecPublic->setEcPoint(point);
        ecPublic->setPublicKeyInfo(info);
        ecPublic->setDirectValue(true);
    }

    // The final path is the generic application's path with the reserved identifier, and it
    // replaces the provisional path set earlier, which kept the callers' own directory part.
    CardPath location;
    getGenericApplicationPath(location);
    location.id = index;
    publicKey->setPath(location);
    privateKey->setPath(location);
    // From here on the model holds the pair, so a failure has to go through undo; deleting the key
    // and restoring the paths would leave two entries behind.
    addObject(publicKey);
    addObject(privateKey);
    // In this class the call does nothing but return kOk.
    updateLastUpdate({});
    // A failed directory rewrite takes the pair off the card and out of the model again.
    auto undo = [&] {
        // The model entries are removed by the location captured above, so this does not depend on
        // the paths in the caller's objects, which are put back last.
        k->deleteKey(reference, algoId);
        if (Application* application = firstApplication()) {
            application->removePublicKey(location, type);
            application->removePrivateKey(location, type);
        }
        restorePaths();
    };
    Status s = rewriteDirectory(ObjectType::PublicKey, *publicKey, true);
    if (s != kOk) {
        undo();
        // Writes the directory once more now that the pair has left the model. Its status is
        // dropped so that the caller sees the error that caused the rollback.
        rewriteDirectory(ObjectType::PublicKey, *publicKey, false);
        return s;
    }
    s = rewriteDirectory(ObjectType::PrivateKey, *privateKey, false);
    if (s != kOk) {
        undo();
        // The public directory was already written with the new key in it, so it must be rewritten
        // after undo; otherwise it would list a key the card no longer has.
        rewriteDirectory(ObjectType::PublicKey, *publicKey, false);
        return s;
    }
    // Comes last, when the identifier is fixed and both directories are written. A container that
    // cannot be created does not undo the pair.
    createKeyContainer(*privateKey);
    return kOk;
}

// ---- destruction

VeritraService::Status VeritraService::destroyKey(ObjectType type, KeyType keyType, CardPath path) {
    auto* k = veritraCard();
    if (!k) return kGeneralError;
    // A public key lives in the directory file alone.
    if (type == ObjectType::PublicKey) return kOk;
    if (type != ObjectType::PrivateKey && type != ObjectType::SecretKey) return kFunctionNotSupported;
    // The size is looked up in the content, so this must run before the key is taken out of the
    // model. An unknown key has size 0 and ends in the refusal below.
    const AlgoId algoId = algoIdFor(keyType, getKeySize(type, path));
    // Without an identifier no deletion can be sent: the key stays, so it is not reported gone.
    if (algoId == 255) return kOperationNotSupported;
    CardStatus s = k->deleteKey(referenceOf(path), algoId);
    // A key the card no longer has counts as deleted, so a repeated call can still remove a
    // container left behind.
    if (s == kCardNotFound) s = kCardOk;
    if (s == kCardOk && type == ObjectType::PrivateKey) {
        // Goes from path to key identifier to container, which again needs the private key to be
        // in the content. An id of 0 means there is no container to remove.
        const CardPath container = getCSPKeyContainerPath(this, getPrivateKeyIdfromPath(this, keyType, path));
        if (container.id != 0) {
            const Status removed = PKCS15Service::deleteObject(ObjectType::OpaqueData, container);
            // A missing container is fine. Another failure is returned as it is, although the key
            // itself is gone by then.
            if (removed != kOk && removed != kNotFound) return removed;
        }
    }
    updateLastUpdate({});
    return convertStatus(s);
}

// ---- files

VeritraService::Status VeritraService::deleteFile(const CardPath& path) {
    auto* k = veritraCard();
    if (!k) return convertStatus(kGeneralError);
    // The card is given the file identifier alone; the directory part of the path matters just for
    // the cache key below.
    const CardStatus s = k->deleteFile(path.id);
    // The cached copy is dropped for an absent file as well, so later reads are not answered with
    // the bytes of a file that does not exist. After other errors the file may still be there and
    // its copy stays.
    if (s == kCardOk || s == kCardNotFound) {
        const std::string key = fileCacheKey(path);
        Bytes cached;
        const auto& cache = cacheHandlers();
        // Both handlers are optional and are tested before use. As used here, the first looks an
        // entry up and the fourth removes it, which happens when the lookup finds one.
        if (std::get<0>(cache) && std::get<0>(cache)(key, cached) && std::get<3>(cache)) std::get<3>(cache)(key);
    }
    return convertStatus(s);
}

// A blind sweep that does not consult the content, so it also reaches keys and files no directory
// mentions.
VeritraService::Status VeritraService::removeKnwownObjects() {
    auto* k = veritraCard();
    if (!k) return kGeneralError;
    // Every command is sent; absent objects count as gone and the first real failure is reported.
    Status first = kOk;
    auto note = [&first, this](CardStatus s) {
        if (s != kCardOk && s != kCardNotFound && first == kOk) first = convertStatus(s);
    };
    const IndexBounds pairs = keyPairIndexBounds();
    // References 1 to 31 with seven pair algorithms make 217 commands. The algorithm is part of
    // the delete command and unknown here, so each one is tried.
    for (uint32_t i = pairs.first; i < pairs.second; ++i)
        for (AlgoId id = 8; id <= 14; ++id) note(k->deleteKey(static_cast<uint16_t>(i & 0x7F), id));
    const IndexBounds secrets = secretKeyIndexBounds();
    // The wider secret range is swept, 0x81 to 0xFE: 126 references with six algorithms, 756
    // commands.
    for (uint32_t i = secrets.first; i < secrets.second; ++i)
        for (AlgoId id = 2; id <= 7; ++id) note(k->deleteKey(static_cast<uint16_t>(i & 0x7F), id));
    for (const IndexBounds& bounds : {certificateIndexBounds(), dataIndexBounds()})
        for (uint32_t i = bounds.first; i < bounds.second; ++i) {
            CardPath path;
            path.id = static_cast<uint16_t>(i);
            // Going through deleteFile rather than straight to the card also clears the cached
            // copies.
            const Status s = deleteFile(path);
            if (s != kOk && s != kNotFound && first == kOk) first = s;
        }
    return first;
}

VeritraService::Status VeritraService::removeCardContent() {
    // The known content goes first, and its status is not used: the sweep that follows tries the
    // keys, certificates and data files by number and supplies the result.
    removeP15CardContent();
    return removeKnwownObjects();
}

// ---- KSP directories and files (the description in FF00)

VeritraService::Status VeritraService::writeFileSystem() {
    Application* generic = getGenericApplication();
    if (!generic) return kOk;
    CardPath path;
    getGenericApplicationPath(path);
    path.id = kFileSystemFid;
    const Bytes content = asn1::FileSystemHelper::toFileSystem(&generic->getRoot());
    return updateFile(path, content, kNoMaximumSize, false, false);
}

// No command creates a directory on the card: it exists as an entry in the description. The
// parameter is a copy, so the identifier assigned here does not reach the caller's object.
VeritraService::Status VeritraService::createDirKsp(Directory directory) {
    Application* generic = getGenericApplication();
    if (!generic) return kOk;
    uint16_t id = 0;
    if (!getFirstFreeDFIndex(id)) return kNotEnoughMemory;
    directory.setId(id);
    generic->getRoot().addDirectory(directory);
    return writeFileSystem();
}

VeritraService::Status VeritraService::createFileKsp(const CardPath& path, File file) {
    if (!card()) return kGeneralError;
    // Exactly two path elements mean a file inside a directory, whose identifier is the last
    // element: FC 01 gives 0xFC01. Other depths give 0, the root.
    const uint16_t directoryId = path.adfList.size() == 2 ? bigEndian(path.adfList.back()) : 0;
    goToLocation(path, true);
    uint16_t id = 0;
    if (!getFirstFreeFileIndex(directoryId, id)) return kNotEnoughMemory;
    file.setId(id);
    CardPath target = path;
    target.id = id;
    Bytes fcp;
    // The size field has two bytes, so larger limits are capped: 70000 becomes 65535. A plain cast
    // would have kept the low 16 bits, 4464.
    const uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(file.maxSize(), 0xFFFF));
    buildEFControlProperties(file.contactAc(), target, size, fcp);
    // The card comes first and the description after it, so a refused file is not listed.
    const Status s = convertStatus(card()->createFile(target, size, fcp));
    if (s != kOk) return s;
    Application* generic = getGenericApplication();
    if (!generic) return kOk;
    Directory& root = generic->getRoot();
    if (directoryId != 0) {
        if (Directory* d = root.getDir(directoryId)) d->addFile(file);
    } else {
        root.addFile(file);
    }
    return writeFileSystem();
}

// Deletes on the card, then removes the entry from memory and rewrites the description. A file the
// card does not have loses its entry too, which brings a stale description back in line.
VeritraService::Status VeritraService::deleteFileKsp(const CardPath& path) {
    const Status s = deleteFile(path);
    Application* generic = getGenericApplication();
    if (!generic) return s;
    // The description follows the card: a file that is still there stays described.
    if (s != kOk && s != kNotFound) return s;
    const uint16_t directoryId = path.adfList.size() >= 2 ? bigEndian(path.adfList.back()) : 0;
    generic->getRoot().removeFile(directoryId, path.id);
    const Status written = writeFileSystem();
    // For a file that was not there the caller still gets kNotFound; the status of the write
    // counts after a real deletion.
    return s == kOk ? written : s;
}

// Removes the directory's entry from the description without a command for the directory itself.
// The last path element names it, so an empty path is refused before the tree is touched.
VeritraService::Status VeritraService::deleteDirKsp(const CardPath& path) {
    Application* generic = getGenericApplication();
    if (!generic) return kOk;
    if (path.adfList.empty()) return kWrongParameters;
    generic->getRoot().removeDirectory(bigEndian(path.adfList.back()));
    return writeFileSystem();
}

// Mechanisms without a PSS hash go to the base class unchanged. For hashed PSS the data must
// already be the digest; it is expanded to a block of the key's length, and the base class then
// signs that block.
VeritraService::Status VeritraService::signRsaInternalAuth(uint8_t keyId, CryptoMechanism m, const Bytes& data,
                                                           Bytes& signature) {
    const auto hash = pssHashOf(m);
    if (!hash) {
        // CKM_RSA_PKCS_PSS without its hash is refused rather than guessed.
        if (m == CryptoMechanism::RsaPkcsPss) return kWrongParameters;
        return PKCS15Service::signRsaInternalAuth(keyId, m, data, signature);
    }
    CardPath path;
    // The key number is compared with the file identifiers in the content, so it has to be given
    // in that form, such as 0x81. The size found this way fixes the block length.
    path.id = keyId;
    const uint32_t bits = getKeySize(ObjectType::PrivateKey, path);
    const auto digest = crypto::Hash::create(*hash);
    // The length must match the hash exactly, 32 bytes for SHA-256, so unhashed data of another
    // length is refused. A key missing from the content has size 0 and is refused as well.
    if (bits == 0 || !digest || data.size() != digest->size()) return kWrongParameters;
    // Bits are rounded up to whole bytes: a 2048-bit key gives a 256-byte block.
    Bytes block = crypto::RSAPadding(crypto::RSAPadding::Pss, (bits + 7) / 8, *hash).pad(data);
    if (block.empty()) return kWrongParameters;
    const Status s = PKCS15Service::signRsaInternalAuth(keyId, m, block, signature);
    // The padded block is erased whether or not signing succeeded, which is why the status is held
    // in a variable first.
    core::secureErase(block);
    return s;
}

}  // namespace chipcore::veritra
