/*
 * Runs RSA decryption and symmetric encryption and decryption with a card key by handing the data
 * to Token. RSA works in one call: both decrypt methods end in decryptOnCard. The symmetric cipher
 * must be used as init, updates, final: updates only collect input in pendingData, and the final
 * call sends it all at once. The token's result code is kept in lastError, and buffers that may
 * hold plaintext are wiped before they are dropped.
 */
#include "pkcs11/tokencrypto/TokenCipher.h"

#include <openssl/crypto.h>

#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/token/Token.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Hash;
using chipcore::crypto::Key;

namespace {

// OPENSSL_cleanse is a write the compiler does not optimise away, while clear alone would leave
// the bytes in memory. The order matters: after clear the size is 0 and nothing would be
// overwritten.
void wipe(std::vector<uint8_t>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

}  // namespace

// RSA.

std::unique_ptr<RSATokenCipher> RSATokenCipher::create(KeyObject* key, Algorithm algorithm, Padding padding,
                                                       Session* session, Token* token) {
    return std::make_unique<RSATokenCipher>(key, algorithm, padding, session, token);
}

// Takes the pointers without checking them; decryptOnCard and blockSize test for null when they
// are used.
RSATokenCipher::RSATokenCipher(KeyObject* key, Algorithm algorithm, Padding padding, Session* session, Token* token)
    : RSACipher(algorithm, padding), key(key), token(token), session(session) {}

std::vector<uint8_t> RSATokenCipher::encrypt(const uint8_t*, size_t, Encoding) { return {}; }

std::vector<uint8_t> RSATokenCipher::decryptOnCard(const uint8_t* data, size_t length, Key::MaskGeneration mgf) {
    // Reset first, so that an error from an earlier decryption does not linger.
    lastError = CKR_OK;
    // Null data is accepted with length 0 and gives an empty cryptogram; with any other length it
    // would be read through.
    if (!token || !key || (!data && length)) return {};
    const std::vector<uint8_t> cryptogram(data, data + length);
    std::vector<uint8_t> plain;
    // The access condition comes from the session's current operation; without a session a default
    // one is used.
    const auto ac = session ? session->getOperationAc() : chipcore::datamodel::AccessCondition();
    // Passing a local copy keeps m_algorithm unchanged whatever the call does with its argument.
    Algorithm algorithm = m_algorithm;
    lastError = token->decryptData(key->getUniqueId(), ac, algorithm, cryptogram, plain, m_padding, mgf, session, key);
    if (lastError != CKR_OK) {
        // The token may have written part of the plaintext before it failed; it is wiped and the
        // caller gets an empty vector, with the reason in lastError.
        wipe(plain);
        return {};
    }
    return plain;
}

std::vector<uint8_t> RSATokenCipher::decrypt(const uint8_t* data, size_t length, Encoding) {
    // This class holds no mask generation, so a plain zero fills the parameter; the OAEP subclass
    // passes its own value.
    return decryptOnCard(data, length, static_cast<Key::MaskGeneration>(0));
}

// The block size is the modulus length in bytes, so a 256-byte modulus gives 256. A null key, a
// key of another type or an object of neither RSA class gives 0, which callers must not divide by.
size_t RSATokenCipher::blockSize() const {
    if (!key || key->getKeyType() != CKK_RSA) return 0;
    std::vector<uint8_t> modulus;
    if (auto* priv = dynamic_cast<const RSAPrivateKeyObject*>(key)) modulus = priv->getModulus();
    else if (auto* pub = dynamic_cast<const RSAPublicKeyObject*>(key)) modulus = pub->getModulus();
    return modulus.size();
}

// The digest and the mask hash must be the same: SHA-256 with MGF1_SHA256 passes, SHA-256 with
// MGF1_SHA1 does not. SHA-224 is refused with any mask, as no case accepts it.
// Token::createRsaOaepTokenCipher and RSAOAEPTokenCipher::decrypt both rely on this test, so a new
// pair is added here once.
bool isCardOaepParameters(Hash::Algorithm hash, Key::MaskGeneration mgf, const std::vector<uint8_t>& label) {
    if (!label.empty()) return false;
    switch (mgf) {
        case Key::MGF1_SHA1:
            return hash == Hash::HASH_SHA1;
        case Key::MGF1_SHA256:
            return hash == Hash::HASH_SHA256;
        case Key::MGF1_SHA384:
            return hash == Hash::HASH_SHA384;
        case Key::MGF1_SHA512:
            return hash == Hash::HASH_SHA512;
        default:
            return false;
    }
}

std::unique_ptr<RSAOAEPTokenCipher> RSAOAEPTokenCipher::create(KeyObject* key, Algorithm algorithm, Padding padding,
                                                               Session* session, Token* token,
                                                               Hash::Algorithm oaepHash,
                                                               Key::MaskGeneration maskGeneration,
                                                               const std::vector<uint8_t>& label) {
    return std::make_unique<RSAOAEPTokenCipher>(key, algorithm, padding, session, token, oaepHash, maskGeneration,
                                                label);
}

RSAOAEPTokenCipher::RSAOAEPTokenCipher(KeyObject* key, Algorithm algorithm, Padding padding, Session* session,
                                       Token* token, Hash::Algorithm oaepHash, Key::MaskGeneration maskGeneration,
                                       const std::vector<uint8_t>& label)
    : RSATokenCipher(key, algorithm, padding, session, token),
      oaepHash(oaepHash),
      maskGeneration(maskGeneration),
      oaepLabel(label) {}

std::vector<uint8_t> RSAOAEPTokenCipher::decrypt(const uint8_t* data, size_t length, Encoding) {
    // A label or hash the card would not check must not pass as decrypted.
    if (!isCardOaepParameters(oaepHash, maskGeneration, oaepLabel)) return {};
    // The label is not passed on; the check above has made sure that it is empty.
    return decryptOnCard(data, length, maskGeneration);
}

// Symmetric.

std::unique_ptr<SymmetricTokenCipher> SymmetricTokenCipher::create(KeyObject* key, Algorithm algorithm, Mode mode,
                                                                   Session* session, Token* token) {
    // This short form means no padding and an empty iv, so the input must already suit the mode.
    return std::make_unique<SymmetricTokenCipher>(key, algorithm, mode, NONE, std::vector<uint8_t>{}, session, token);
}

std::unique_ptr<SymmetricTokenCipher> SymmetricTokenCipher::create(KeyObject* key, Algorithm algorithm, Mode mode,
                                                                   Padding padding, Session* session, Token* token) {
    return std::make_unique<SymmetricTokenCipher>(key, algorithm, mode, padding, std::vector<uint8_t>{}, session,
                                                  token);
}

std::unique_ptr<SymmetricTokenCipher> SymmetricTokenCipher::create(KeyObject* key, Algorithm algorithm, Mode mode,
                                                                   Padding padding, const std::vector<uint8_t>& iv,
                                                                   Session* session, Token* token) {
    return std::make_unique<SymmetricTokenCipher>(key, algorithm, mode, padding, iv, session, token);
}

// The padding goes both to the base class and to this class's own member; finalStep sends the
// member to the token, so the two must stay equal.
SymmetricTokenCipher::SymmetricTokenCipher(KeyObject* key, Algorithm algorithm, Mode mode, Padding padding,
                                           const std::vector<uint8_t>& iv, Session* session, Token* token)
    : SymmetricCipher(algorithm, padding),
      mode(mode),
      padding(padding),
      key(key),
      token(token),
      session(session),
      iv(iv) {}

// Covers an operation dropped before its final step, whose collected input may be plaintext.
SymmetricTokenCipher::~SymmetricTokenCipher() { wipe(pendingData); }

// Starting again discards input left from an earlier operation, which would otherwise be put in
// front of the new message.
void SymmetricTokenCipher::encryptInit() { wipe(pendingData); }
void SymmetricTokenCipher::decryptInit() { wipe(pendingData); }

// Nothing is written to the output here, so callers must expect all of it from the final call:
// updates of 10 and 6 bytes reach the token as one block of 16.
void SymmetricTokenCipher::encryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>&) {
    pendingData.insert(pendingData.end(), in.begin(), in.end());
}

void SymmetricTokenCipher::decryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>&) {
    pendingData.insert(pendingData.end(), in.begin(), in.end());
}

// On failure out keeps its old content and lastError holds the reason, so callers must check
// lastError before they use out. pendingData is not emptied here, which is why the next message
// has to begin with an init.
void SymmetricTokenCipher::finalStep(bool encrypt, std::vector<uint8_t>& out) {
    if (!token || !key) {
        lastError = CKR_GENERAL_ERROR;
        return;
    }
    std::vector<uint8_t> result;
    Algorithm algorithm = m_algorithm;
    lastError = encrypt ? token->encryptData(key->getUniqueId(), algorithm, mode, padding, iv, pendingData, result,
                                             session, key)
                        : token->decryptData(key->getUniqueId(), algorithm, mode, padding, iv, pendingData, result,
                                             session, key);
    if (lastError != CKR_OK) {
        wipe(result);
        return;
    }
    // Wiping comes before the move because the move gives up the old buffer of out, whose bytes
    // could then no longer be reached.
    wipe(out);
    out = std::move(result);
}

// Both directions share finalStep; the flag chooses only between encryptData and decryptData.
void SymmetricTokenCipher::encryptFinal(std::vector<uint8_t>& out) { finalStep(true, out); }
void SymmetricTokenCipher::decryptFinal(std::vector<uint8_t>& out) { finalStep(false, out); }

// Keyed hash.

std::unique_ptr<TokenHash> TokenHash::create(KeyObject* key, Algorithm macAlgorithm, Session* session, Token* token) {
    return std::make_unique<TokenHash>(key, macAlgorithm, session, token);
}

// Stores its arguments without refusing null; Token::createTokenHash has already turned away a
// null key.
TokenHash::TokenHash(KeyObject* key, Algorithm macAlgorithm, Session* session, Token* token)
    : m_macAlgorithm(macAlgorithm), key(key), token(token), session(session) {}

}  // namespace corvex::pkcs11
