/*
 * Signs with a card key, either in one call or as init, update and final, and brings the card's
 * answer into PKCS#11 form. The multi-part path hashes in software or, if card, key and settings
 * agree, collects the message for the card to hash; the one-call path takes input that is already
 * prepared. Both end in the token's signData, whose result stays in lastError, and then in finish,
 * which rewrites ECDSA signatures. RSAPSSTokenSigner adds plain PSS, whose hash, MGF and salt come
 * from the mechanism parameter.
 */
#include "pkcs11/tokencrypto/TokenSigner.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "chipcore/framework-crypto/ECUtil.h"
#include "pkcs11/objects/KeyHelpers.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/Token.h"
#include "pkcs11/tokencrypto/DigestInfo.h"
#include "pkcs11/cryptokihelpers/EcdsaFormat.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Hash;
using chipcore::crypto::Key;
using chipcore::crypto::Signer;
using KeyOperation = chipcore::datamodel::KeyOperation;

namespace {

bool inRange(Signer::Algorithm a, Signer::Algorithm low, Signer::Algorithm high) { return a >= low && a <= high; }

// The raw ECDSA size of the curve the parameters name (r and s of the order's length), once per
// curve in a process: no OpenSSL group is built for it.
size_t ecdsaSizeOf(const std::vector<uint8_t>& params) {
    static std::mutex mutex;
    static std::map<std::vector<uint8_t>, size_t> sizes;
    {
        // The lock is dropped while the curve is looked up. Two threads may then work out the same
        // size, which does no harm: emplace keeps the entry that is there.
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = sizes.find(params); it != sizes.end()) return it->second;
    }
    const auto curve = curveOf(params);
    // Rounds the order up to whole bytes and doubles it: 256 bits give 2 * 32 = 64, 521 bits give
    // 2 * 66 = 132. An unknown curve gives 0.
    const size_t size = curve ? 2 * ((static_cast<size_t>(curve->order.bitSize()) + 7) / 8) : 0;
    std::lock_guard<std::mutex> lock(mutex);
    // Only the curves of the database have a size; the map stays that small.
    if (size != 0) sizes.emplace(params, size);
    return size;
}

}  // namespace

std::unique_ptr<TokenSigner> TokenSigner::create(KeyObject* key, Algorithm algorithm, Session* session,
                                                 Token* token) {
    return std::make_unique<TokenSigner>(key, algorithm, session, token);
}

TokenSigner::TokenSigner(KeyObject* key, Algorithm algorithm, Session* session, Token* token)
    : Signer(algorithm), key(key), token(token), session(session) {
    // Only a private key can ask for authentication before each signature. That flag later selects
    // the key operation, the padding and the form in which sign passes its input.
    if (key && key->getClass() == CKO_PRIVATE_KEY) {
        if (auto* priv = dynamic_cast<PrivateKeyObject*>(key)) alwaysAuthenticate = priv->isAlwaysAuthenticate();
    }
}

TokenSigner::~TokenSigner() {
    m_digest.reset();
}

// Without a key the answer equals neither CKK_EC nor CKK_RSA, so finish leaves the signature alone
// and signatureSize has no type to work with.
CK_KEY_TYPE TokenSigner::keyType() const { return key ? key->getKeyType() : CK_UNAVAILABLE_INFORMATION; }

// Chooses the digest by algorithm group, then decides who hashes. Plain RsaPkcs1 and Ecdsa get no
// digest, hashed PKCS#1 also gets its DigestInfo header, and hashed PSS and ECDSA get the digest
// alone. An algorithm outside these groups throws.
void TokenSigner::signInit() {
    const Algorithm a = m_algorithm;
    Hash::Algorithm digest = Hash::HASH_SHA1;
    if (a == RsaPkcs1 || a == Ecdsa) {
        // nothing to hash
    } else if (inRange(a, RsaPkcs1Md4, RsaPkcs1Sha3_512)) {
        Signer::digestOf(a, digest);
        m_digest = Hash::create(digest);
        digestInfoPrefix = chipcore::crypto::Hash_OID.at(digest);
    } else if (inRange(a, RsaPssSha1, RsaPssSha3_512) || inRange(a, EcdsaSha1, EcdsaSha3_512)) {
        Signer::digestOf(a, digest);
        m_digest = Hash::create(digest);
    } else {
        throw std::runtime_error("Algo not supported");
    }

    const bool ecdsa = inRange(a, EcdsaSha1, EcdsaSha3_512);
    const bool rsa = inRange(a, RsaPkcs1Md5, RsaPssSha3_512);
    if ((ecdsa || rsa) && key && token) {
        const bool cardHashes =
            ecdsa ? token->isQualifiedECDSASignatureOnCardHash() : token->isQualifiedRSASignatureOnCardHash();
        const std::vector<CK_MECHANISM_TYPE> allowed = key->allowMechanisms();
        // The card hashes only if the key allows a single mechanism and it is this one; a key that
        // allows two stays with the software hash. The setting below overrides a yes.
        if (cardHashes && allowed.size() == 1 && toSignMechanism(allowed.front()) == a) onCardHash = true;
        if (gSettings && gSettings->isSignatureOnCardHashDisabled()) onCardHash = false;
    }
    if (m_digest) m_digest->reset();
}

void TokenSigner::signUpdate(const std::vector<uint8_t>& data) {
    if (!m_digest && !onCardHash) {
        // The bytes of a single-part mechanism would be lost: the signature is refused.
        multiPartRefused = true;
        return;
    }
    if (m_digest) m_digest->insert(data);
    // The card needs the message itself, so all of it is kept in memory until signFinal.
    if (onCardHash) pendingData.insert(pendingData.end(), data.begin(), data.end());
}

// Leaves non-EC signatures as they are. An EC answer is first read as DER and, if that yields no r
// and s, as two halves of equal length.
bool TokenSigner::finish(std::vector<uint8_t>& signature) {
    if (keyType() != CKK_EC) return true;
    std::vector<uint8_t> r, s;
    chipcore::crypto::decodeECDSASignature(signature, r, s);
    const size_t size = signatureSize();
    // Cards answer DER or r || s of the field size.
    if ((r.empty() || s.empty()) && size >= 2 && signature.size() == size) {
        // For P-256 the size is 64: bytes 0 to 31 are r and bytes 32 to 63 are s.
        r.assign(signature.begin(), signature.begin() + static_cast<long>(size / 2));
        s.assign(signature.begin() + static_cast<long>(size / 2), signature.end());
    }
    // A size below 2 means the curve is unknown. An r or s longer than half the size could not fit
    // its field.
    if (r.empty() || s.empty() || size < 2 || r.size() > size / 2 || s.size() > size / 2) {
        lastError = CKR_FUNCTION_FAILED;
        return false;
    }
    signature = PKCS11ECDSAFormat(r, s, size);
    return true;
}

bool TokenSigner::signFinal(std::vector<uint8_t>& signature) {
    if (!token || !key) {
        lastError = CKR_GENERAL_ERROR;
        return false;
    }
    // A refused update is reported here, before anything goes to the card.
    if (multiPartRefused) {
        lastError = CKR_FUNCTION_FAILED;
        return false;
    }
    std::vector<uint8_t> data;
    if (onCardHash) {
        data = pendingData;
    } else if (m_digest) {
        data.resize(m_digest->size());
        m_digest->finish(data.data());
        // PKCS#1 v1.5 signs the header followed by the digest: for SHA-256 19 + 32 = 51 bytes. The
        // header is left out for an always-authenticate key if the card does the padding, and the
        // card then gets the bare digest.
        if (!digestInfoPrefix.empty() &&
            !(alwaysAuthenticate && token->isPaddingPerformedOnCardForQualifiedRSASignature()))
            data.insert(data.begin(), digestInfoPrefix.begin(), digestInfoPrefix.end());
    }
    const auto ac = key->getAc(alwaysAuthenticate ? KeyOperation::NonRepudiation : KeyOperation::Sign);
    std::vector<uint8_t> out;
    lastError = token->signData(key->getUniqueId(), alwaysAuthenticate, onCardHash, ac, m_algorithm, data, out, session, key);
    if (lastError != CKR_OK) return false;
    if (!finish(out)) return false;
    // Set last, so the caller's buffer is unchanged on any failure.
    signature = std::move(out);
    return true;
}

// Takes plain RsaPkcs1 and Ecdsa; a hashed algorithm gets an empty result, as it belongs to the
// multi-part path.
std::vector<uint8_t> TokenSigner::sign(const std::vector<uint8_t>& input) {
    if (!token || !key) return {};
    std::vector<uint8_t> data = input;
    if (m_algorithm == RsaPkcs1) {
        if (alwaysAuthenticate) {
            for (const auto& [digest, header] : chipcore::crypto::Hash_OID) {
                // The size test keeps std::equal inside the input and makes sure a digest remains.
                // A 51-byte SHA-256 DigestInfo loses its 19-byte header, and the 32-byte digest
                // goes out under the matching hashed algorithm. Input without a known header is
                // sent unchanged.
                if (data.size() > header.size() && std::equal(header.begin(), header.end(), data.begin())) {
                    auto it = chipcore::crypto::HashToSignerAlgo.find(digest);
                    if (it == chipcore::crypto::HashToSignerAlgo.end()) continue;
                    m_algorithm = it->second;
                    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(header.size()));
                    break;
                }
            }
        }
    } else if (m_algorithm != Ecdsa) {
        return {};
    }
    const auto ac = session ? session->getOperationAc() : chipcore::datamodel::AccessCondition();
    std::vector<uint8_t> out;
    // The false says that the card is not to hash: the input is already a digest or a DigestInfo.
    lastError = token->signData(key->getUniqueId(), alwaysAuthenticate, false, ac, m_algorithm, data, out, session, key);
    if (lastError != CKR_OK) return {};
    if (!finish(out)) return {};
    return out;
}

size_t TokenSigner::signatureSize() {
    if (!key) return 0;
    const CK_OBJECT_CLASS cls = key->getClass();
    if (cls != CKO_PRIVATE_KEY && cls != CKO_PUBLIC_KEY) return 0;
    const CK_KEY_TYPE type = keyType();
    if (type == CKK_EC) {
        std::vector<uint8_t> params;
        if (auto* priv = dynamic_cast<ECPrivateKeyObject*>(key)) params = priv->getECParams();
        else if (auto* pub = dynamic_cast<ECPublicKeyObject*>(key)) params = pub->getECParams();
        // Without parameters there is no curve to look up, and 0 makes finish refuse the
        // signature.
        if (params.empty()) return 0;
        return ecdsaSizeOf(params);
    }
    if (type == CKK_RSA) {
        std::vector<uint8_t> modulus;
        CK_ULONG bits = 0;
        if (auto* priv = dynamic_cast<RSAPrivateKeyObject*>(key)) {
            modulus = priv->getModulus();
            bits = priv->getModulusBits();
        } else if (auto* pub = dynamic_cast<RSAPublicKeyObject*>(key)) {
            modulus = pub->getModulus();
            bits = pub->getModulusBits();
        }
        size_t leading = 0;
        while (leading < modulus.size() && modulus[leading] == 0) ++leading;
        // Leading zero bytes do not count: a modulus stored as 257 bytes with a zero in front
        // gives 256.
        if (modulus.size() > leading) return modulus.size() - leading;
        // Used if the modulus is empty or all zeros; 2048 bits give 256, and a bit count of 0
        // gives 0.
        return (bits + 7) / 8;
    }
    return 0;
}

bool isCardPssParameters(Hash::Algorithm hash, Key::MaskGeneration mgf, uint64_t saltLength) {
    // Pairs each hash with its own MGF1 and a salt as long as its digest. SHA-256 with a 32-byte
    // salt passes, with a 20-byte salt it does not.
    static const std::map<Hash::Algorithm, std::pair<Key::MaskGeneration, uint64_t>> kCard = {
        {Hash::HASH_SHA1, {Key::MGF1_SHA1, 20}},         {Hash::HASH_SHA224, {Key::MGF1_SHA224, 28}},
        {Hash::HASH_SHA256, {Key::MGF1_SHA256, 32}},     {Hash::HASH_SHA384, {Key::MGF1_SHA384, 48}},
        {Hash::HASH_SHA512, {Key::MGF1_SHA512, 64}},     {Hash::HASH_SHA3_224, {Key::MGF1_SHA3_224, 28}},
        {Hash::HASH_SHA3_256, {Key::MGF1_SHA3_256, 32}}, {Hash::HASH_SHA3_384, {Key::MGF1_SHA3_384, 48}},
        {Hash::HASH_SHA3_512, {Key::MGF1_SHA3_512, 64}},
    };
    auto it = kCard.find(hash);
    return it != kCard.end() && it->second.first == mgf && it->second.second == saltLength;
}

std::unique_ptr<RSAPSSTokenSigner> RSAPSSTokenSigner::create(KeyObject* key, Algorithm algorithm, Session* session,
                                                             Token* token, Hash::Algorithm pssHash,
                                                             Key::MaskGeneration maskGeneration,
                                                             uint64_t saltLength) {
    return std::make_unique<RSAPSSTokenSigner>(key, algorithm, session, token, pssHash, maskGeneration, saltLength);
}

RSAPSSTokenSigner::RSAPSSTokenSigner(KeyObject* key, Algorithm algorithm, Session* session, Token* token,
                                     Hash::Algorithm pssHash, Key::MaskGeneration maskGeneration,
                                     uint64_t saltLength)
    : TokenSigner(key, algorithm, session, token),
      pssHash(pssHash),
      maskGeneration(maskGeneration),
      saltLength(saltLength) {}

// Checks the parameters again, because create and the constructor take them as given.
std::vector<uint8_t> RSAPSSTokenSigner::sign(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> result;
    const auto h = static_cast<uint32_t>(pssHash);
    if (h > Hash::HASH_SHA3_512 || m_algorithm != RsaPss || !token || !key) return result;
    if (!isCardPssParameters(pssHash, maskGeneration, saltLength)) {
        lastError = CKR_MECHANISM_PARAM_INVALID;
        return result;
    }
    // Adds the hash's number to the first hashed PSS algorithm. This holds only while both enums
    // list the nine SHA digests in the same order and SHA-1 is 0.
    Algorithm pss = static_cast<Algorithm>(RsaPssSha1 + h);
    const auto ac = session ? session->getOperationAc() : chipcore::datamodel::AccessCondition();
    lastError = token->signData(key->getUniqueId(), alwaysAuthenticate, false, ac, pss, data, result, session, key);
    return result;
}

}  // namespace corvex::pkcs11
