// A Cipher over a symmetric cipher key: one-shot, hex-text, stream and
// caller-driven (init, update, final) operations.
#pragma once

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/CipherKey.h"

namespace chipcore::crypto {

class SymmetricCipher : public Cipher {
public:
    SymmetricCipher(std::unique_ptr<CipherKey> key, Padding padding);
    // No key: for subclasses that run the cipher elsewhere.
    SymmetricCipher(Algorithm algorithm, Padding padding);

    std::vector<uint8_t> encrypt(const std::vector<uint8_t>& data, Encoding encoding) override;
    std::vector<uint8_t> encrypt(const uint8_t* data, size_t length, Encoding encoding) override;
    std::string encryptString(const std::string& hex, Encoding encoding) override;
    std::vector<uint8_t> decrypt(const std::vector<uint8_t>& data, Encoding encoding) override;
    std::vector<uint8_t> decrypt(const uint8_t* data, size_t length, Encoding encoding) override;
    std::string decryptString(const std::string& hex, Encoding encoding) override;
    // One message over the whole stream: one init, one update per chunk of
    // 256 blocks, one final. Padded and GCM streams round-trip.
    void encrypt(std::istream& in, std::ostream& out, Encoding encoding) override;
    void decrypt(std::istream& in, std::ostream& out, Encoding encoding) override;

    bool isBlockCipher() const override;
    size_t blockSize() const override;
    void setAAD(const std::vector<uint8_t>& aad) override;
    std::vector<uint8_t> getAuthenticationTag() override;
    void setAuthenticationTag(const std::vector<uint8_t>& tag) override;

    virtual void encryptInit();
    // out is replaced by the bytes this step gives.
    virtual void encryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    virtual void encryptFinal(std::vector<uint8_t>& out);
    virtual void decryptInit();
    virtual void decryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
    virtual void decryptFinal(std::vector<uint8_t>& out);
    virtual size_t ivSize() const;
    virtual void setIV(const uint8_t* iv, size_t length);
    virtual void setIV(const core::IntBuffer<uint8_t>& iv);

protected:
    CipherKey& requireKey() const;
    void runStream(std::istream& in, std::ostream& out, bool encrypt);
    // The buffer sizing and pending count shared by the encrypt and decrypt updates and finals.
    void runUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool encrypt);
    void runFinal(std::vector<uint8_t>& out, bool encrypt);

    std::unique_ptr<CipherKey> m_key;
    // Bytes fed to the updates minus bytes they gave since the last init.
    size_t m_pending = 0;
};

}  // namespace chipcore::crypto
