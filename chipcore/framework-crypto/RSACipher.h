// RSA encryption and decryption behind the cipher interface. Nothing here
// throws: every failure gives an empty result, and decryption failures all
// look alike.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/RSAKey.h"

namespace chipcore::crypto {

// OpenSSL's RSA padding code: OAEP, PKCS#1 v1.5, or none for anything else.
int convertPaddingMode(Cipher::Padding padding);
// Public-key encryption and private-key decryption with an OpenSSL padding
// code; the output holds exactly the produced bytes.
bool doEncrypt(EVP_PKEY* key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding);
bool doDecrypt(EVP_PKEY* key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int padding);

class RSACipher : public Cipher {
public:
    RSACipher(Algorithm algorithm, Padding padding);
    RSACipher(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding);
    ~RSACipher() override;

    std::vector<uint8_t> encrypt(const std::vector<uint8_t>& data, Encoding encoding) override;
    std::vector<uint8_t> encrypt(const uint8_t* data, size_t length, Encoding encoding) override;
    // The text's own bytes in, upper-case hex of the ciphertext out.
    std::string encryptString(const std::string& text, Encoding encoding) override;
    std::vector<uint8_t> decrypt(const std::vector<uint8_t>& data, Encoding encoding) override;
    std::vector<uint8_t> decrypt(const uint8_t* data, size_t length, Encoding encoding) override;
    // Hex ciphertext in, the decrypted bytes as text out.
    std::string decryptString(const std::string& hex, Encoding encoding) override;
    // The stream forms touch neither stream.
    void encrypt(std::istream& in, std::ostream& out, Encoding encoding) override;
    void decrypt(std::istream& in, std::ostream& out, Encoding encoding) override;
    size_t blockSize() const override;

protected:
    std::unique_ptr<RSAKey> m_key;
};

class RSAOAEPCipher : public RSACipher {
public:
    RSAOAEPCipher(Algorithm algorithm, Padding padding);
    RSAOAEPCipher(Algorithm algorithm, Padding padding, Hash::Algorithm hash, Key::MaskGeneration mgf,
                  const std::vector<uint8_t>& label);
    RSAOAEPCipher(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding,
                  const std::vector<uint8_t>& label);
    RSAOAEPCipher(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding, Hash::Algorithm hash,
                  Key::MaskGeneration mgf, const std::vector<uint8_t>& label);

    using RSACipher::decrypt;
    using RSACipher::encrypt;
    std::vector<uint8_t> encrypt(const uint8_t* data, size_t length, Encoding encoding) override;
    std::vector<uint8_t> decrypt(const uint8_t* data, size_t length, Encoding encoding) override;

protected:
    Hash::Algorithm m_hash = Hash::HASH_SHA1;
    Key::MaskGeneration m_mgf = Key::MGF1_SHA1;
    std::vector<uint8_t> m_label;
};

}  // namespace chipcore::crypto
