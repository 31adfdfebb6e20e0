// The PIV service's private keys: signatures, RSA decryption and ECDH through GENERAL
// AUTHENTICATE with the host-side RSA encodings, on-card generation with the public key read back
// into the model, RSA and EC import in chunks, public-key reads, deletion and the ECDH pairing of
// the authentication key with the key-management key; and the key slots: the container of a new
// certificate, the reference of a new key, and the key history rewritten after changes.
#include "chipcore/card/cardservice/PublicKeyInfo.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto/RSAPadding.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

#include <cstdio>
#include <optional>
#include <string>

namespace chipcore::piv {

using datamodel::CardPath;
using datamodel::CryptoMechanism;
using datamodel::KeyType;
using datamodel::ObjectType;
using Card = card::Iso7816CardInterface;
using Buffer = core::IntBuffer<uint8_t>;

using Bytes = std::vector<uint8_t>;

namespace {

// Used twice by updateKeyHistory: to drop the shared-cache entry before reading, and as the object
// the new history is written to with putData.
constexpr uint32_t kKeyHistoryTag = 0x5FC10C;
// This tag and the next serve here only to name shared-cache entries. Dropping such an entry keeps
// the next read of the container lists from being answered with an old copy.
constexpr uint32_t kDataContainersTag = 0x3FF6;
constexpr uint32_t kKeyContainersTag = 0x3FF7;
// Values of containerType in the key container list. In firstKeyIndex a general container takes a
// key of whatever type, a key-establishment one takes RSA or an EC key that can derive, and a
// signature one takes RSA or an EC key that cannot.
constexpr int32_t kGeneralContainer = 1, kKeyEstablishment = 5, kSignatureContainer = 6;

// Maps key type and size to the algorithm identifier sent to the card, e.g. RSA 2048 to 0x07 and
// EC 256 to 0x11. 0xFF stands for "no such algorithm"; the generation methods refuse it before
// sending a command.
uint8_t algoIdFor(KeyType type, uint32_t bits) {
    if (type == KeyType::Rsa) {
        switch (bits) {
            case 1024: return 0x06;
            case 2048: return 0x07;
            case 3072: return 0x05;
            case 4096: return 0x16;
            default: return 0xFF;
        }
    }
    if (type == KeyType::Ec) {
        switch (bits) {
            case 224: return 0x0E;
            case 256: return 0x11;
            case 384: return 0x14;
            case 521: return 0x15;
            default: return 0xFF;
        }
    }
    return 0xFF;
}

// The shared-cache key of a key's public key.
std::string publicKeyCacheKey(unsigned reference) {
    // The prefix takes 12 characters, the reference two hex digits and the terminator one, so 15
    // of the 20 bytes are used. The mask holds the number to two digits: 0x9A gives
    // !PUBLIC_KEY!9A. Generation, reading and deletion must build the same name, or a deleted
    // key's public key would still be found.
    char name[20];
    std::snprintf(name, sizeof name, "!PUBLIC_KEY!%02X", reference & 0xFF);
    return name;
}

// Accepts the four identifiers algoIdFor gives for EC keys. getAssociatedEcdhKeys uses it to keep
// RSA slots out of the pairing.
bool isEcAlgorithm(int32_t a) { return a == 0x0E || a == 0x11 || a == 0x14 || a == 0x15; }

// The hash of a PSS mechanism; none for every other mechanism.
std::optional<crypto::Hash::Algorithm> pssHash(CryptoMechanism m) {
    using H = crypto::Hash;
    // The cases are PKCS#11 mechanism numbers. An empty result has two meanings, a PSS mechanism
    // without a hash or no PSS at all, so signatureBlock has to test 0x0D by itself afterwards.
    switch (static_cast<uint32_t>(m)) {
        case 0x0D: return std::nullopt;  // CKM_RSA_PKCS_PSS: the hash comes with the digest
        case 0x0E: return H::HASH_SHA1;
        case 0x47: return H::HASH_SHA224;
        case 0x43: return H::HASH_SHA256;
        case 0x44: return H::HASH_SHA384;
        case 0x45: return H::HASH_SHA512;
        case 0x67: return H::HASH_SHA3_224;
        case 0x63: return H::HASH_SHA3_256;
        case 0x64: return H::HASH_SHA3_384;
        case 0x65: return H::HASH_SHA3_512;
        default: return std::nullopt;
    }
}

std::size_t digestLength(crypto::Hash::Algorithm h) {
    using H = crypto::Hash;
    // The default covers SHA-512 and SHA3-512, the only other values pssHash returns. A new hash
    // in pssHash with another length needs its own case here.
    switch (h) {
        case H::HASH_SHA1: return 20;
        case H::HASH_SHA224: case H::HASH_SHA3_224: return 28;
        case H::HASH_SHA256: case H::HASH_SHA3_256: return 32;
        case H::HASH_SHA384: case H::HASH_SHA3_384: return 48;
        default: return 64;
    }
}

// The block the card's raw RSA signs: PKCS#1 v1.5 type 01 for the PKCS mechanisms (at most
// k - 11 bytes of input), EMSA-PSS of a digest of exactly the hash's length, zero-padded on the
// left for raw RSA. Empty when the input cannot be encoded: nothing unpadded is ever signed.
Bytes signatureBlock(CryptoMechanism m, std::size_t k, const Bytes& data) {
    // The order of the tests matters: raw RSA first, then PSS with a known hash, then PSS without
    // one, and PKCS#1 v1.5 for whatever is left. k is the modulus length in bytes, 256 for a
    // 2048-bit key.
    const auto v = static_cast<uint32_t>(m);
    if (v == 0x3) {  // CKM_RSA_X_509
        if (data.size() > k) return {};
        // Left padding keeps the number the same while filling the block: 200 bytes of input for a
        // 2048-bit key get 56 zero bytes in front.
        Bytes block(k - data.size(), 0);
        block.insert(block.end(), data.begin(), data.end());
        return block;
    }
    if (auto hash = pssHash(m)) {
        // The input must already be the digest; a SHA-256 mechanism takes exactly 32 bytes. A
        // whole message passed by mistake is turned down here, unless it happens to have that
        // length.
        if (data.size() != digestLength(*hash)) return {};
        return crypto::RSAPadding(crypto::RSAPadding::Pss, k, *hash).pad(data);
    }
    // pssHash gives no value for this mechanism, just as for those that are not PSS. Without this
    // line it would fall through and be signed with v1.5 padding.
    if (v == 0x0D) return {};  // PSS without its hash: refused rather than guessed
    // Type 01 padding needs at least 11 bytes: two leading bytes, eight of filler and a separator.
    // A 2048-bit key thus takes at most 245 bytes. Adding on the left avoids the unsigned wrap
    // that k - 11 would have for a tiny k.
    if (data.size() + 11 > k) return {};
    return crypto::RSAPadding(crypto::RSAPadding::V15_1, k, crypto::Hash::HASH_SHA256).pad(data);
}

// RSA decryption: the unpadding of the mechanism; raw RSA returns the block as it is.
bool unpadded(CryptoMechanism m, std::size_t k, const Bytes& block, Bytes& plain) {
    using H = crypto::Hash;
    // Only raw RSA leaves early, with its block unchanged. The other mechanisms choose a padding
    // kind and a hash, and share one unpadding step below.
    const auto v = static_cast<uint32_t>(m);
    if (v == 0x3) {
        plain = block;
        return true;
    }
    // Version 1.5 type 02 is the fallback for a mechanism the switch does not name. SHA-256 is the
    // preset hash, which is why 0x9 and 0x80000002 set only the kind.
    crypto::RSAPadding::RsaPadding kind = crypto::RSAPadding::V15_2;
    H::Algorithm hash = H::HASH_SHA256;
    switch (v) {
        case 0x9: kind = crypto::RSAPadding::Oaep; break;
        case 0x80000001: kind = crypto::RSAPadding::Oaep; hash = H::HASH_SHA1; break;
        case 0x80000002: kind = crypto::RSAPadding::Oaep; break;
        case 0x80000003: kind = crypto::RSAPadding::Oaep; hash = H::HASH_SHA384; break;
        case 0x80000004: kind = crypto::RSAPadding::Oaep; hash = H::HASH_SHA512; break;
        default: break;
    }
    Bytes full = block;
    // Both v1.5 and OAEP blocks start with a zero byte, and the unpadding expects the full length.
    // If the block comes back without leading zeros, they are restored here: 255 bytes for a
    // 2048-bit key get one zero in front.
    if (full.size() < k) full.insert(full.begin(), k - full.size(), 0);
    plain = crypto::RSAPadding(kind, k, hash).unpad(full);
    // The copy holds the decrypted block with the message in it, so it is wiped here;
    // decipherRsaPsoDec wipes the block it passed in.
    core::secureErase(full);
    // An empty result is what every padding failure gives: one answer for all of them. (An
    // empty message is refused with it too.)
    return !plain.empty();
}

}  // namespace

// ---- private-key operations

uint64_t PivService::getKeySize(uint8_t reference) {
    // Searches the private keys of all applications in the model, not the card, and returns the
    // first match. Zero means the key or the model is absent, or the size is not set, and the
    // signing methods treat it as an error.
    datamodel::SmartCard* content = getCardObjects();
    if (!content) return 0;
    for (const auto& application : content->getApplications()) {
        if (!application) continue;
        for (const auto& key : application->getPrivateKeys()) {
            const Bytes id = key ? key->getId() : Bytes();
            // Only the first id byte is compared, whereas keySlotTaken wants the id to be exactly
            // that one byte.
            if (!id.empty() && id[0] == reference) return key->getKeySize();
        }
    }
    return 0;
}

// The common path of signing, decryption and ECDH. It takes the key size from the model, sends the
// input, retries once if needed and hands the size back, so decipherRsaPsoDec can work out the
// block length without a second lookup. The caller's output changes only on success.
PivService::Status PivService::privateKeyOperation(uint8_t reference, CryptoMechanism mechanism, const Bytes& input,
                                                  Bytes& output, bool agreement, uint64_t& keySize) {
    PivCard* piv = pivCard();
    keySize = getKeySize(reference);
    if (!piv || keySize == 0) return kGeneralError;
    Buffer in(input);
    Buffer out;
    auto send = [&] {
        // The lambda may run twice, so the buffer is emptied before each attempt and nothing from
        // the first can mix with the second.
        out.clear();
        return agreement ? piv->generalAuthenticateForEcdhAgreement(reference, mechanism, keySize, in, out)
                         : piv->generalAuthenticateInternalAuthentication(reference, mechanism, keySize, in, out);
    };
    Card::Status s = send();
    // A "not found" answer can mean that the PIV application is no longer the selected one. It is
    // selected again and the command repeated once; a second failure goes to the caller.
    if (s == Card::kNotFound) {
        selectPivApplication();
        s = send();
    }
    // Input and result may be secret, such as a padded block or an ECDH secret, so both buffers
    // are cleared as soon as they have served. The caller's old output is wiped before it is
    // replaced.
    in.clear();
    if (s == Card::kOk) {
        core::secureErase(output);
        output = out.data();
    }
    out.clear();
    return convertStatus(s);
}

PivService::Status PivService::signRsaInternalAuth(uint8_t reference, CryptoMechanism mechanism, const Bytes& data,
                                                  Bytes& signature) {
    // Passing false means the data still gets its padding on the host, so both RSA signing methods
    // send a block as long as the modulus.
    return signRsaPsoCDS(reference, mechanism, false, data, signature);
}

PivService::Status PivService::signRsaPsoCDS(uint8_t reference, CryptoMechanism mechanism, bool alreadyFormatted,
                                            const Bytes& data, Bytes& signature) {
    const uint64_t bits = getKeySize(reference);
    if (!pivCard() || bits == 0) return kGeneralError;
    // Whole bytes of the modulus: 2048 bits give 256. It sets the length of the block and the
    // limits signatureBlock checks.
    const std::size_t k = static_cast<std::size_t>(bits / 8);
    Bytes input;
    if (alreadyFormatted) {
        // A block the caller formatted is signed only when it is a whole block.
        if (data.size() != k) return kWrongParameters;
        input = data;
    } else {
        input = signatureBlock(mechanism, k, data);
        // signatureBlock reports unusable input by an empty block, so this test must stay ahead of
        // the card command.
        if (input.empty()) return kWrongParameters;
    }
    uint64_t keySize = 0;
    const Status s = privateKeyOperation(reference, mechanism, input, signature, false, keySize);
    core::secureErase(input);
    return s;
}

PivService::Status PivService::signEccInternalAuth(uint8_t reference, CryptoMechanism mechanism, const Bytes& data,
                                                  Bytes& signature) {
    uint64_t keySize = 0;
    // No host-side encoding here, unlike RSA: the data goes to the card as given, so the caller
    // must pass the digest and not the message.
    return privateKeyOperation(reference, mechanism, data, signature, false, keySize);
}

PivService::Status PivService::signEccPsoCDS(uint8_t reference, CryptoMechanism mechanism, bool, const Bytes& data,
                                            Bytes& signature) {
    // The unnamed flag is ignored, since ECDSA input has no padding step that it could switch off.
    return signEccInternalAuth(reference, mechanism, data, signature);
}

PivService::Status PivService::decipherRsaPsoDec(uint8_t reference, CryptoMechanism mechanism, const Bytes& data,
                                                Bytes& plain) {
    Bytes block;
    uint64_t keySize = 0;
    // The card does the raw RSA step and the padding is removed on the host. The result therefore
    // goes into a local block first, and the caller's buffer is touched only after the unpadding
    // has succeeded.
    const Status s = privateKeyOperation(reference, mechanism, data, block, false, keySize);
    if (s != kOk) return s;
    Bytes result;
    const bool ok = unpadded(mechanism, static_cast<std::size_t>(keySize / 8), block, result);
    core::secureErase(block);
    if (!ok) return kSecurityRefusal;
    core::secureErase(plain);
    plain = std::move(result);
    return kOk;
}

PivService::Status PivService::derive(uint8_t reference, CryptoMechanism mechanism, const Bytes& peerPoint,
                                     Bytes& secret) {
    uint64_t keySize = 0;
    // The true selects the key-agreement command. The input is the other side's public point and
    // the output the shared secret, returned as the card gives it with no key derivation.
    return privateKeyOperation(reference, mechanism, peerPoint, secret, true, keySize);
}

// ---- generation

PivService::Status PivService::createRsaKeyPair(datamodel::RsaPrivateKeyObject* privateKey,
                                               datamodel::RsaPublicKeyObject*) {
    // Sends nothing to the card: it only notes the algorithm for the generateRsaKeyPair call that
    // must follow. A missing key or an unsupported size still returns kOk and shows up as 0xFF, so
    // callers must check the noted value.
    m_pendingAlgorithm = privateKey ? algoIdFor(KeyType::Rsa, privateKey->getKeySize()) : 0xFF;
    return kOk;
}

PivService::Status PivService::createEccKeyPair(datamodel::EcPrivateKeyObject* privateKey,
                                               datamodel::EcPublicKeyObject*) {
    // Works like the RSA method and shares the same field, so only one generation can be prepared
    // at a time. The size must be set on the key beforehand, e.g. 384 for 0x14.
    m_pendingAlgorithm = privateKey ? algoIdFor(KeyType::Ec, privateKey->getKeySize()) : 0xFF;
    return kOk;
}

PivService::Status PivService::generateRsaKeyPair(uint8_t reference) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    // The noted algorithm is taken and reset at once, so it serves for a single generation. A
    // second call without a new createRsaKeyPair returns kWrongParameters instead of repeating the
    // old choice.
    const uint32_t pending = m_pendingAlgorithm;
    m_pendingAlgorithm = 0xFF;
    // Dropped before the attempt, so that after a failed generation the caller cannot take an
    // earlier key for the new one.
    m_generatedRsa.reset();
    if (pending == 0xFF) return kWrongParameters;
    std::unique_ptr<crypto::RSAPublicKey> key;
    const Card::Status s = piv->generateRsaKeyPair(reference, static_cast<AlgoId>(pending), key);
    if (s == Card::kOk && key && !key->exportPublicKey().empty()) {
        // Overwrites what the cache held for this slot; otherwise readPublicKey would return the
        // modulus of an earlier key. Only the modulus is stored, which is why generateKeyPair
        // takes the exponent from m_generatedRsa.
        if (std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(publicKeyCacheKey(reference), key->modulus().data());
        m_generatedRsa = std::move(key);
    }
    // The status can be kOk although no key was kept, when the returned key is missing or cannot
    // be exported. Callers must check m_generatedRsa as well.
    return convertStatus(s);
}

PivService::Status PivService::generateEccKeyPair(uint8_t reference) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    // The same single-use handover as for RSA, including the reset of the last generated key. An
    // algorithm noted by createRsaKeyPair would be used up here too, so the create and generate
    // calls must match in type.
    const uint32_t pending = m_pendingAlgorithm;
    m_pendingAlgorithm = 0xFF;
    m_generatedEc.reset();
    if (pending == 0xFF) return kWrongParameters;
    std::unique_ptr<crypto::ECPublicKey> key;
    const Card::Status s = piv->generateEccKeyPair(reference, static_cast<AlgoId>(pending), key);
    if (s == Card::kOk && key && !key->exportPublicKey().empty()) {
        // For EC keys the cached value is the public point, the form readPublicKey returns when
        // asked for an elliptic-curve key.
        if (std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(publicKeyCacheKey(reference), key->publicKey());
        m_generatedEc = std::move(key);
    }
    return convertStatus(s);
}

bool PivService::keyPairSlotListed(uint8_t reference) {
    // The container list is consulted only from applet version 0x0240 on. Below that, or when
    // there is no list, the slot is not ruled out here.
    if (getPivAppletVersion() < 0x0240) return true;
    KeyContainerInfoList* list = getKeyContainerInfoList();
    if (!list) return true;
    for (const KeyContainerInfo& entry : *list)
        if (entry.keyReference == reference && reference != 0x9B) return true;
    // Reached when the reference is not in the list, and also for 0x9B, which in PIV names the
    // symmetric card management key and so cannot hold a key pair.
    return false;
}

bool PivService::keySlotTaken(uint8_t reference) {
    // Two sources are asked, and a hit in either is enough: the private keys in the model, whose
    // id is the slot reference, and the card's container list, which can know of keys the model
    // lacks.
    datamodel::SmartCard* content = getCardObjects();
    if (content) {
        for (const auto& application : content->getApplications()) {
            if (!application) continue;
            for (const auto& key : application->getPrivateKeys())
                if (key && key->getId() == Bytes{reference}) return true;
        }
    }
    if (KeyContainerInfoList* list = getKeyContainerInfoList())
        for (const KeyContainerInfo& entry : *list)
            if (entry.keyReference == reference && entry.keyPresent) return true;
    return false;
}

PivService::Status PivService::generateKeyPair(datamodel::PrivateKeyObject* privateKey,
                                              datamodel::PublicKeyObject* publicKey, uint8_t, crypto::SecureBuffer*) {
    // Checks come first and changes later: up to the slot test below, neither the two objects nor
    // the card is altered by this method, so those returns need no cleanup.
    if (!privateKey || !publicKey || privateKey->keyType() != publicKey->keyType()) return kGeneralError;
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    const Bytes id = privateKey->getId();
    uint16_t reference = 0;
    // A one-byte, non-zero id is the caller's choice of slot, e.g. 9A. With another id the first
    // suitable free slot is looked up, leaving out key-establishment containers because this is a
    // generation.
    if (id.size() == 1 && id[0] != 0)
        reference = id[0];
    else if (!firstKeyIndex(privateKey, true, privateKey->canDerive(), reference))
        return kOperationNotSupported;
    // The range test must come before the narrowing cast: 0x19A cut to eight bits would pass as
    // slot 0x9A.
    if (reference > 0xFF || !keyPairSlotListed(static_cast<uint8_t>(reference))) return kOperationNotSupported;
    // A key already in the slot is never replaced by a generation, nor deleted after one failed.
    if (keySlotTaken(static_cast<uint8_t>(reference))) return kAlreadyExists;
    const uint8_t ref = static_cast<uint8_t>(reference);
    // Kept because the loop below overwrites the path id in both objects with the slot, and a
    // failed generation has to give the caller its own paths back.
    const CardPath publicBefore = publicKey->getPath(), privateBefore = privateKey->getPath();
    for (datamodel::KeyObject* key : {static_cast<datamodel::KeyObject*>(publicKey),
                                      static_cast<datamodel::KeyObject*>(privateKey)}) {
        CardPath p = key->getPath();
        p.id = reference;
        key->setPath(p);
        key->setNative(datamodel::NativeValue::Native);
        key->setKeyProperty(datamodel::KeyProperty::CardGenerated, true);
    }
    // Puts back the two paths and passes the status through, so a failure can be left with one
    // return. Enough by itself as long as no generation command has been sent.
    auto restore = [&](Status s) {
        publicKey->setPath(publicBefore);
        privateKey->setPath(privateBefore);
        return s;
    };
    // For failures once generation was attempted: both deletions run before the paths are
    // restored, and their results are ignored so that the original error is reported. The slot was
    // found empty above, so this cannot hit a key that was there before.
    auto undo = [&](KeyType type, Status s) {
        piv->deleteKeyPair(ref, type, false, true);
        piv->deleteKeyPair(ref, type, true, true);
        return restore(s);
    };
    const KeyType type = privateKey->keyType();
    Status readBack = kOk;
    if (type == KeyType::Rsa) {
        privateKey->setKeyGenMechanism(datamodel::KeyGenType::RsaKeyPair);
        publicKey->setKeyGenMechanism(datamodel::KeyGenType::RsaKeyPair);
        auto* rsaPublic = dynamic_cast<datamodel::RsaPublicKeyObject*>(publicKey);
        auto* rsaPrivate = dynamic_cast<datamodel::RsaPrivateKeyObject*>(privateKey);
        if (!rsaPublic || !rsaPrivate) return restore(kGeneralError);
        // The requested size is on the public key, but createRsaKeyPair reads it from the private
        // one, so it must be copied first.
        rsaPrivate->setKeySize(rsaPublic->getKeySize());
        if (const Status s = createRsaKeyPair(rsaPrivate, rsaPublic); s != kOk) return restore(s);
        if (m_pendingAlgorithm == 0xFF) return restore(kWrongParameters);
        // Two outcomes count as failure: an error status, and success without a usable key. The
        // second has no error of its own and becomes kGeneralError.
        if (const Status s = generateRsaKeyPair(ref); s != kOk || !m_generatedRsa)
            return undo(type, s != kOk ? s : kGeneralError);
        Bytes modulus;
        // With cache handlers installed this is normally answered by the entry generateRsaKeyPair
        // has just stored; otherwise the card is asked.
        readBack = readPublicKey(CardPath{{}, reference}, false, modulus);
        if (readBack == kOk) {
            // The public key is the card's, with its own exponent.
            const Bytes exponent = m_generatedRsa->publicExponent().data();
            const Bytes info = card::keyinfo::rsa(modulus, exponent);
            for (datamodel::KeyObject* key : {static_cast<datamodel::KeyObject*>(publicKey),
                                              static_cast<datamodel::KeyObject*>(privateKey)})
                key->setId({ref});
            // Both objects get the same modulus, exponent and key info. Their id has just become
            // the slot reference, which getKeySize and keySlotTaken search by, so later operations
            // can find the key.
            rsaPrivate->setPublicModulus(modulus);
            rsaPrivate->setPublicExponent(exponent);
            rsaPrivate->setPublicKeyInfo(info);
            rsaPublic->setPublicModulus(modulus);
            rsaPublic->setPublicExponent(exponent);
            rsaPublic->setPublicKeyInfo(info);
        }
    } else if (type == KeyType::Ec) {
        privateKey->setKeyGenMechanism(datamodel::KeyGenType::EcKeyPair);
        publicKey->setKeyGenMechanism(datamodel::KeyGenType::EcKeyPair);
        auto* ecPublic = dynamic_cast<datamodel::EcPublicKeyObject*>(publicKey);
        auto* ecPrivate = dynamic_cast<datamodel::EcPrivateKeyObject*>(privateKey);
        if (!ecPublic || !ecPrivate) return restore(kGeneralError);
        // The size comes from the curve and not from the caller: P-256 parameters give 256 bits,
        // which createEccKeyPair turns into 0x11. Unknown parameters end here, before the card is
        // involved.
        const auto curve = card::keyinfo::curveOf(ecPublic->getEcParams());
        if (!curve) return restore(kWrongParameters);
        ecPrivate->setKeySize(static_cast<unsigned long>(curve->bits));
        ecPublic->setKeySize(static_cast<unsigned long>(curve->bits));
        ecPrivate->setEcParams(ecPublic->getEcParams());
        if (const Status s = createEccKeyPair(ecPrivate, ecPublic); s != kOk) return restore(s);
        if (m_pendingAlgorithm == 0xFF) return restore(kWrongParameters);
        if (const Status s = generateEccKeyPair(ref); s != kOk || !m_generatedEc)
            return undo(type, s != kOk ? s : kGeneralError);
        Bytes point;
        readBack = readPublicKey(CardPath{{}, reference}, true, point);
        if (readBack == kOk) {
            const Bytes info = card::keyinfo::ec(ecPublic->getEcParams(), point);
            ecPublic->setId({ref});
            ecPrivate->setId({ref});
            ecPrivate->setPublicKeyInfo(info);
            ecPublic->setPublicKeyInfo(info);
            ecPublic->setEcPoint(point);
        }
    } else {
        return restore(kGeneralError);
    }
    // The cached container list may date from before the generation and still show the slot as
    // empty, so it is dropped before anything reads it again.
    if (std::get<3>(cacheHandlers())) std::get<3>(cacheHandlers())(dataObjectCacheKey(kKeyContainersTag));
    // A failed read-back does not undo the generation. The key stays on the card, the pair is
    // added to the model below without its public value, and the read error is returned.
    if (m_followsCard && readBack == kOk) {
        // The pair as every process reads it from the card: the key container's name, slot and
        // rules; the public key, which the card keeps no object of, under the same name.
        updateLastUpdate({});
        // The history is brought up to date before the reload, so the model is rebuilt from the
        // card's final state.
        updateKeyHistory();
        privateKey->setPath(CardPath{{}, reference});
        if (reloadDataAndCertificates() == kOk && takeCardForm(privateKey)) {
            // Path, id and label are copied only after takeCardForm has succeeded on the private
            // key, so both halves match. Only the public key is added on this branch, while the
            // fallback below adds both.
            publicKey->setPath(privateKey->getPath());
            publicKey->setId(privateKey->getId());
            publicKey->setLabel(privateKey->getLabel());
            publicKey->setPrivate(false);
            publicKey->setModifiable(false);
            publicKey->setCopyable(false);
            publicKey->setDestroyable(true);
            addObject(publicKey);
            return kOk;
        }
        publicKey->setPath(privateKey->getPath());
        addObject(publicKey);
        addObject(privateKey);
        return readBack;
    }
    // Without following the card, the pair is placed by hand: the application's AID, if known, is
    // appended to the private key's path and the slot becomes the id. Both objects share this
    // location.
    CardPath location{privateKey->getPath().adfList, reference};
    Bytes aid;
    if (getGenericApplicationAid(aid) && !aid.empty()) location.adfList.push_back(aid);
    publicKey->setPath(location);
    privateKey->setPath(location);
    addObject(publicKey);
    addObject(privateKey);
    updateLastUpdate({});
    updateKeyHistory();
    return readBack;
}

PivService::Status PivService::readPublicKey(const CardPath& path, bool ellipticCurve, Bytes& publicKey) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    // The location is selected even if the cache can answer, so a wrong path or a failed selection
    // is reported in either case.
    if (const Status s = goToLocation(path, true); s != kOk) return s;
    const auto reference = static_cast<uint8_t>(path.id & 0xFF);
    const std::string name = publicKeyCacheKey(reference);
    if (std::get<0>(cacheHandlers())) {
        Bytes cached;
        // An empty cached value counts as a miss and the card is asked. In the same way an empty
        // answer from the card is not stored below.
        if (std::get<0>(cacheHandlers())(name, cached) && !cached.empty()) {
            publicKey = std::move(cached);
            return kOk;
        }
    }
    Buffer value;
    const Card::Status s =
        ellipticCurve ? piv->readEccPublicKey(reference, value) : piv->readRsaPublicKey(reference, value);
    if (s == Card::kOk) {
        publicKey = value.data();
        if (!publicKey.empty() && std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(name, publicKey);
    }
    return convertStatus(s);
}

// ---- import

PivService::Status PivService::createRsaKey(datamodel::RsaPrivateKeyObject* key, uint8_t, crypto::SecureBuffer*) {
    PivCard* piv = pivCard();
    if (!key || !piv) return kWrongParameters;
    // The slot is taken from the path and not from the id, so the path must be set before import.
    const auto reference = static_cast<uint8_t>(key->getPath().id & 0xFF);
    const auto algorithm = static_cast<AlgoId>(algoIdFor(KeyType::Rsa, key->getKeySize()));
    auto chunk = [](uint8_t tag, const Buffer& value) {
        Buffer out = iso7816::ImplicitOctetString(iso7816::BerTag(tag), value.ptr(), value.size()).encoded();
        return out;
    };
    // The order is part of the exchange: an empty 0x39 element opens it, the key's parts follow
    // under their own tags, and an empty 0x47 closes it. Each element travels in its own command.
    const std::vector<Buffer> chunks = {
        chunk(0x39, Buffer()),
        chunk(0x40, Buffer(key->getPublicExponent())),
        chunk(0x41, Buffer(key->getPublicModulus())),
        chunk(0x42, key->getPrimeP()),
        chunk(0x43, key->getPrimeQ()),
        chunk(0x44, key->getExponentP()),
        chunk(0x45, key->getExponentQ()),
        chunk(0x46, key->getCoefficient()),
        chunk(0x47, Buffer()),
    };
    for (const Buffer& c : chunks) {
        const Status s = convertStatus(piv->putKeyForAsymmetricKeyPair(reference, algorithm, c));
        // The first refusal ends the sequence, so the closing element is not sent. Elements
        // already sent are not taken back here.
        if (s != kOk) return s;
    }
    return kOk;
}

PivService::Status PivService::createEccKey(datamodel::EcPrivateKeyObject* key, uint8_t, crypto::SecureBuffer*) {
    PivCard* piv = pivCard();
    if (!key || !piv) return kWrongParameters;
    const auto reference = static_cast<uint8_t>(key->getPath().id & 0xFF);
    const auto algorithm = static_cast<AlgoId>(algoIdFor(KeyType::Ec, key->getKeySize()));
    auto put = [&](uint8_t tag, const Buffer& value) {
        const Buffer c = iso7816::ImplicitOctetString(iso7816::BerTag(tag), value.ptr(), value.size()).encoded();
        return convertStatus(piv->putKeyForAsymmetricKeyPair(reference, algorithm, c));
    };
    // EC import is framed like RSA import, with an empty 0x50 first and an empty 0x53 last. The
    // public point goes before the private value.
    if (const Status s = put(0x50, Buffer()); s != kOk) return s;
    Bytes point;
    // The point is taken from the key's public key info if there is one. Only when that is empty
    // is it computed from the curve and the private value.
    const Bytes info = key->getPublicKeyInfo();
    if (!info.empty()) {
        if (auto pub = crypto::ECPublicKey::importKey(Buffer(info))) point = pub->publicKey();
    } else if (auto curve = card::keyinfo::curveOf(key->getEcParams())) {
        const Bytes derived = card::keyinfo::ecFromPrivate(*curve, key->getValue());
        if (auto pub = crypto::ECPublicKey::importKey(Buffer(derived))) point = pub->publicKey();
    }
    // The point is optional: if neither source gave one, element 0x51 is left out and the import
    // continues with the private value.
    if (!point.empty())
        if (const Status s = put(0x51, Buffer(point)); s != kOk) return s;
    if (const Status s = put(0x52, key->getValue()); s != kOk) return s;
    return put(0x53, Buffer());
}

// ---- deletion and pairing

PivService::Status PivService::destroyKey(ObjectType type, KeyType keyType, CardPath path) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    // Nothing to delete on the card: the public key has no object of its own there. The success
    // lets a caller delete both halves of a pair in turn.
    if (type == ObjectType::PublicKey) return kOk;
    Card::Status s = Card::kOk;
    if (type == ObjectType::PrivateKey) {
        s = piv->deleteKeyPair(path.id, keyType, true, false);
        if (s == Card::kOk && std::get<3>(cacheHandlers())) {
            // The cached public key must go with the private one, or readPublicKey would go on
            // returning it for this slot, even after another key was imported there.
            std::get<3>(cacheHandlers())(publicKeyCacheKey(path.id));
        }
    } else if (type == ObjectType::SecretKey) {
        s = piv->deleteKey(path.id, keyType);
    } else {
        return kFunctionNotSupported;
    }
    updateLastUpdate({});
    updateKeyHistory();
    // The caller gets the status of the deletion; the result of rewriting the history is not
    // reported.
    return convertStatus(s);
}

PivService::Status PivService::getAssociatedEcdhKeys(std::map<Bytes, Bytes>& pairs) {
    // Having no pair is not an error: each early return gives kOk and leaves the caller's map as
    // it was.
    KeyContainerInfoList* list = getKeyContainerInfoList();
    if (!list) return kOk;
    const KeyContainerInfo* authentication = nullptr;
    const KeyContainerInfo* management = nullptr;
    for (const KeyContainerInfo& entry : *list) {
        if (entry.keyReference == 0x9A) authentication = &entry;
        if (entry.keyReference == 0x9D) management = &entry;
    }
    if (!authentication || !management) return kOk;
    // The 9A key must be a present EC key in a signature container, which cannot do key agreement
    // itself. The 9D key, checked next, must be a present EC key in a key-establishment container.
    if (!authentication->keyPresent || authentication->containerType != kSignatureContainer ||
        !isEcAlgorithm(authentication->algorithm))
        return kOk;
    if (!management->keyPresent || management->containerType != kKeyEstablishment ||
        !isEcAlgorithm(management->algorithm))
        return kOk;
    std::map<Bytes, Bytes> one;
    one.try_emplace(one.end(), Bytes{0x9A}, Bytes{0x9D});
    // The map is built aside and swapped in, so the caller ends up with the one entry 9A to 9D and
    // nothing from before.
    pairs.swap(one);
    return kOk;
}

// ---- key slots and key history

bool PivService::getFirstFreeCertificatIndex(uint16_t& containerId) {
    datamodel::SmartCard* content = getCardObjects();
    datamodel::Application* application =
        content && !content->getApplications().empty() ? content->getApplications().front().get() : nullptr;
    DataContainerInfoList* data = getDataContainerInfoList();
    if (!data) return false;
    const card::Settings settings = getSettings();
    // The order of keySlotAvailable is the order of preference: the first slot that passes all
    // tests wins. The settings can take groups of slots out of the choice.
    for (uint8_t reference : keySlotAvailable) {
        if (settings.ignoreCardAuthenticationKey && reference == 0x9E) continue;
        if (settings.ignoreFullSignatureKey && reference >= 0x11 && reference <= 0x19) continue;
        if (settings.ignoreKeySpareContainer &&
            (reference == 0x11 || reference == 0x1A || reference == 0x1C || reference == 0x1D || reference == 0x1E))
            continue;
        const uint16_t container = getContainerIDFromKeyId(reference);
        bool used = false;
        if (application)
            for (const auto& c : application->getCertificates())
                if (c && c->getPath().id == container) used = true;
        if (used) continue;
        auto entry = pivContainerMap.find(container);
        // Zero marks a slot without a known certificate container, and such a slot cannot be
        // chosen. The others must also appear in the card's own data container list, so no
        // container is offered that the card does not have.
        const int64_t tag = entry == pivContainerMap.end() ? 0 : entry->second.tag;
        for (const DataContainerInfo& d : *data) {
            if (tag != 0 && d.tag == static_cast<uint32_t>(tag)) {
                containerId = container;
                return true;
            }
        }
    }
    return false;
}

bool PivService::firstKeyIndex(datamodel::KeyObject* key, bool forGeneration, bool canDerive, uint16_t& keyReference) {
    // Picks a slot by three tests in turn: the settings, whether the slot is free, and whether its
    // container type suits the key. keyReference is written only when a slot is found.
    if (!key) return false;
    datamodel::SmartCard* content = getCardObjects();
    datamodel::Application* application =
        content && !content->getApplications().empty() ? content->getApplications().front().get() : nullptr;
    KeyContainerInfoList* list = getKeyContainerInfoList();
    if (!list) return false;
    const card::Settings settings = getSettings();
    for (uint8_t reference : keySlotAvailable) {
        if (settings.ignoreCardAuthenticationKey && reference == 0x9E) continue;
        if (settings.ignoreFullSignatureKey && reference >= 0x11 && reference <= 0x19) continue;
        if (settings.ignoreKeySpareContainer &&
            (reference == 0x1A || reference == 0x1C || reference == 0x1D || reference == 0x1E))
            continue;
        if (settings.ignoreAttestationKey && reference == 0x10) continue;
        // A slot any key of the model holds is taken, whatever the key containers say.
        bool taken = false;
        if (application) {
            for (const auto& k : application->getPrivateKeys())
                if (k && k->getId() == Bytes{reference}) taken = true;
            for (const auto& k : application->getPublicKeys())
                if (k && k->getId() == Bytes{reference}) taken = true;
            for (const auto& k : application->getSecretKeys())
                if (k && k->getId() == Bytes{reference}) taken = true;
        }
        if (taken) continue;
        const KeyContainerInfo* entry = nullptr;
        for (const KeyContainerInfo& e : *list)
            if (e.keyReference == reference) entry = &e;
        // Unlike the generation path with a chosen id, this search demands a container entry: a
        // slot the card does not list is skipped, as is one that already holds a key.
        if (!entry || entry->keyPresent) continue;
        if (forGeneration && entry->containerType == kKeyEstablishment) continue;
        if (entry->accessConditions[0].acByte == 0) continue;
        const KeyType type = key->keyType();
        bool fits = false;
        if (entry->containerType == kGeneralContainer) {
            fits = true;
        } else if (entry->containerType == kKeyEstablishment || entry->containerType == kSignatureContainer) {
            // RSA suits both container types. An EC key that can derive suits only key
            // establishment, and since generation skips that type above, such a key can then only
            // go to a general container. Types other than RSA and EC also need a general
            // container.
            if (type == KeyType::Rsa)
                fits = true;
            else if (type == KeyType::Ec)
                fits = entry->containerType == kKeyEstablishment ? canDerive : !canDerive;
        }
        if (fits) {
            keyReference = reference;
            return true;
        }
    }
    return false;
}

PivService::Status PivService::updateKeyHistory() {
    const card::Settings settings = getSettings();
    if (settings.disableKeyHistoryUpdate) return kOk;
    const auto& cache = cacheHandlers();
    // The history as the card holds it now, not as another process cached it.
    if (std::get<3>(cache)) std::get<3>(cache)(dataObjectCacheKey(kKeyHistoryTag));
    std::unique_ptr<KeyHistoryInfo> history;
    const Status read = getKeyHistory(history);
    if (read == kOk) m_keyHistoryInfo = std::move(history);
    if (settings.disableKeyHistoryCreation && !m_keyHistoryInfo) return kOk;
    // A missing history is normal and leads to a new one being written. Other read errors stop
    // here, so that a history that could not be read is not overwritten.
    if (read != kOk && read != kNotFound) return read;
    if (std::get<3>(cache)) {
        std::get<3>(cache)(dataObjectCacheKey(kKeyContainersTag));
        std::get<3>(cache)(dataObjectCacheKey(kDataContainersTag));
    }
    // Both lists are read again after their cache entries are dropped, since the counts below must
    // reflect the key just created or deleted.
    getKeyContainerInfoList(m_keyContainerInfoList);
    getDataContainerInfoList(m_dataContainerInfoList);
    uint8_t present = 0, onCard = 0;
    if (m_keyContainerInfoList) {
        // These 20 references are the slots PIV reserves for retired key-management keys, and the
        // key history describes only those. Keys in 9A or 9D, for example, do not change the
        // counts.
        for (uint8_t reference = 0x82; reference <= 0x95; ++reference) {
            bool keyPresent = false;
            for (const KeyContainerInfo& e : *m_keyContainerInfoList)
                if (e.keyReference == reference && e.keyPresent) keyPresent = true;
            if (!keyPresent) continue;
            ++present;
            auto entry = pivContainerMap.find(getContainerIDFromKeyId(reference));
            if (entry == pivContainerMap.end() || !m_dataContainerInfoList) continue;
            for (const DataContainerInfo& d : *m_dataContainerInfoList)
                if (d.tag == static_cast<uint32_t>(entry->second.tag) && d.size != 0) {
                    ++onCard;
                    // A slot counts once at most, even if its tag were listed twice. That keeps
                    // onCard from exceeding present, so the subtraction below cannot wrap.
                    break;
                }
        }
    }
    // Retired keys without a certificate on the card count as off-card: 5 keys with 3 certificates
    // give 3 and 2. Without an earlier history the off-card count is 0, as there is no URL to go
    // with it.
    const uint8_t offCard = m_keyHistoryInfo ? static_cast<uint8_t>(present - onCard) : 0;
    std::string url = m_keyHistoryInfo ? m_keyHistoryInfo->offCardCertUrl : std::string();
    // An address longer than the element allows is dropped as a whole, because a cut one would
    // point elsewhere.
    if (url.size() > KeyHistoryElement::kMaxUrl) url.clear();
    const KeyHistoryElement element(onCard, offCard, url);
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    const Status s = convertStatus(piv->putData(kKeyHistoryTag, element.encoded().data(), false, false));
    if (s == kOk) {
        // The copy in memory follows only after the card has accepted the new history, so a failed
        // write leaves the previous state in place.
        auto info = std::make_unique<KeyHistoryInfo>();
        info->keysWithOnCardCerts = onCard;
        info->keysWithOffCardCerts = offCard;
        info->offCardCertUrl = url;
        m_keyHistoryInfo = std::move(info);
    }
    return s;
}

}  // namespace chipcore::piv
