// The interface through which the system encrypts and decrypts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"

namespace chipcore::crypto {

class CipherKey;
class RSAKey;

class Cipher {
public:
    enum Algorithm : uint32_t {
        DES = 0,
        TDES = 1,
        TDES112 = 2,
        AES128 = 3,
        AES192 = 4,
        AES256 = 5,
        RC2 = 6,
        RC4 = 7,
        RSA = 8,
    };

    enum Mode : uint32_t { ECB = 0, CBC = 1, CFB = 2, OFB = 3, GCM = 4, WRAP = 5 };

    // For symmetric keys 0 means no block padding and any other value PKCS#7
    // padding; the RSA ciphers read PKCS1 and OAEP.
    enum Padding : uint32_t { NONE = 0, PKCS5 = 1, PKCS1 = 2, OAEP = 3, PKCS7 = 5, RAW = 6 };

    enum Encoding : uint32_t { BINARY = 0 };

    // A symmetric cipher that takes the key; null when no key is given. The
    // data are padded as the key says; padding is kept for subclasses that
    // hand it elsewhere.
    static std::unique_ptr<Cipher> create(std::unique_ptr<CipherKey> key, Padding padding);
    // RSA: OAEP gives SHA-1, MGF1-SHA1 and an empty label; any other padding a
    // plain RSA cipher with that padding.
    static std::unique_ptr<Cipher> create(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding);
    // RSA OAEP with explicit parameters; null for any padding but OAEP.
    static std::unique_ptr<Cipher> create(std::unique_ptr<RSAKey> key, Algorithm algorithm, Padding padding,
                                          Hash::Algorithm hash, Key::MaskGeneration mgf,
                                          const std::vector<uint8_t>& label);

    Cipher() = default;
    explicit Cipher(Padding padding) : m_padding(padding) {}
    Cipher(Algorithm algorithm, Padding padding) : m_padding(padding), m_algorithm(algorithm) {}
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
    virtual ~Cipher() = default;

    virtual std::vector<uint8_t> encrypt(const std::vector<uint8_t>& data, Encoding encoding) = 0;
    virtual std::vector<uint8_t> encrypt(const uint8_t* data, size_t length, Encoding encoding) = 0;
    // Hex text in, upper-case hex text out.
    virtual std::string encryptString(const std::string& hex, Encoding encoding) = 0;
    virtual std::vector<uint8_t> decrypt(const std::vector<uint8_t>& data, Encoding encoding) = 0;
    virtual std::vector<uint8_t> decrypt(const uint8_t* data, size_t length, Encoding encoding) = 0;
    virtual std::string decryptString(const std::string& hex, Encoding encoding) = 0;
    virtual void encrypt(std::istream& in, std::ostream& out, Encoding encoding) = 0;
    virtual void decrypt(std::istream& in, std::ostream& out, Encoding encoding) = 0;

    virtual Algorithm getAlgorithm() const { return m_algorithm; }
    Padding getPadding() const { return m_padding; }
    virtual bool isBlockCipher() const { return false; }
    virtual size_t blockSize() const = 0;
    virtual bool isSoftwareImpl() const { return true; }
    virtual void setAAD(const std::vector<uint8_t>&) {}
    virtual std::vector<uint8_t> getAuthenticationTag() { return {}; }
    virtual void setAuthenticationTag(const std::vector<uint8_t>&) {}

protected:
    Padding m_padding = NONE;
    Algorithm m_algorithm = RSA;
};

}  // namespace chipcore::crypto
