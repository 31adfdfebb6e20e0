// Symmetric keys bound to one OpenSSL cipher and one cipher context.
//
// Key and IV lengths are checked at every init, before OpenSSL reads them.
// An empty IV means an all-zero IV of the cipher's length (for key wrap the
// RFC 3394 default value). GCM and key wrap exist for AES keys only.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/Key.h"

namespace chipcore::crypto {

class CipherKey : public Key {
public:
    // Null for an algorithm outside DES..RC4 and for a mode the algorithm
    // does not have (GCM or WRAP for a non-AES key, unknown values).
    static std::unique_ptr<CipherKey> create(Cipher::Algorithm algorithm, Cipher::Mode mode,
                                             Cipher::Padding padding, const core::IntBuffer<uint8_t>& key);
    static std::unique_ptr<CipherKey> create(Cipher::Algorithm algorithm, Cipher::Mode mode,
                                             const core::IntBuffer<uint8_t>& key);

    // A key without a cipher: algorithm RSA, padding NONE, context created.
    explicit CipherKey(const core::IntBuffer<uint8_t>& key);
    // No key, no IV, no context.
    CipherKey(Cipher::Algorithm algorithm, Cipher::Padding padding);
    CipherKey(const core::IntBuffer<uint8_t>& key, Cipher::Algorithm algorithm, Cipher::Padding padding);
    CipherKey(const CipherKey&) = delete;
    CipherKey& operator=(const CipherKey&) = delete;
    ~CipherKey() override;

    // The cipher's key length (the key's own for RC2 and RC4, which take
    // variable lengths); the key bytes' count without a cipher.
    size_t size() const override;

    // Switches padding on the context at once; the stored padding is applied
    // again at the next init.
    virtual void setPadding(Cipher::Padding padding);
    virtual size_t getBlockSize() const;
    // Throws "EVP_CIPHER_mode error" for a cipher without one of the modes
    // (RC4 is a stream cipher: it has none, but runs all the same).
    virtual Cipher::Mode mode() const;
    virtual void setAAD(const std::vector<uint8_t>& aad);
    // The 16-byte tag of a finished GCM encryption; empty for other modes.
    // Throws "EVP_CIPHER_CTX_ctrl error" when there is no tag to read.
    virtual std::vector<uint8_t> getAuthenticationTag();
    virtual void setAuthenticationTag(const std::vector<uint8_t>& tag);
    virtual void encryptInit();
    // out holds inLength plus one block; outLength is set to the bytes written.
    virtual void encryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength);
    // out holds one block.
    virtual void encryptFinal(uint8_t* out, size_t& outLength);
    virtual void decryptInit();
    virtual void decryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength);
    // For GCM the stored tag (12 to 16 bytes) is checked here.
    virtual void decryptFinal(uint8_t* out, size_t& outLength);
    // A fresh context; key, IV, padding, AAD and tag stay.
    virtual void reset();

    void setKey(const core::IntBuffer<uint8_t>& key);
    void setKey(const uint8_t* key, size_t length);
    core::IntBuffer<uint8_t> getKey() const { return m_key; }
    core::IntBuffer<uint8_t> getIV() const { return m_iv; }
    // Keeps the first min(length, ivSize()) bytes.
    void setIV(const uint8_t* iv, size_t length);
    // Keeps the whole buffer.
    void setIV(const core::IntBuffer<uint8_t>& iv);

    Cipher::Algorithm getAlgo() const { return m_algo; }
    size_t ivSize() const;

protected:
    void setCipher(const EVP_CIPHER* cipher) { m_cipher = cipher; }
    const EVP_CIPHER* cipher() const { return m_cipher; }
    int evpMode() const;
    bool isGcm() const;

    // Hooks for ciphers with extra parameters, run before the key is set.
    virtual void configureContext(bool encrypt);

    void init(bool encrypt);
    EVP_CIPHER_CTX* context() const { return m_ctx; }

private:
    Cipher::Algorithm m_algo = Cipher::RSA;
    core::IntBuffer<uint8_t> m_key;
    core::IntBuffer<uint8_t> m_iv;
    Cipher::Padding m_padding = Cipher::NONE;
    const EVP_CIPHER* m_cipher = nullptr;
    EVP_CIPHER_CTX* m_ctx = nullptr;
    std::vector<uint8_t> m_aad;
    std::vector<uint8_t> m_tag;
    // The cipher the context was last set up with: later inits only re-key.
    const EVP_CIPHER* m_ctxCipher = nullptr;
    // Direction the context's key schedule was made for: 0 none, 1 encrypt,
    // 2 decrypt.
    int m_keyedDirection = 0;
    // The context's padding switch as last set: -1 unknown, 0 off, 1 on.
    int m_ctxPadding = -1;
};

#define CHIPCORE_CIPHER_KEY_CLASS(Class)                                                           \
    class Class : public CipherKey {                                                               \
    public:                                                                                        \
        Class(const core::IntBuffer<uint8_t>& key, Cipher::Algorithm algorithm, Cipher::Mode mode, \
              Cipher::Padding padding);                                                            \
        std::string name() const override;                                                         \
        KeyAlgo algorithm() const override;                                                        \
    };

CHIPCORE_CIPHER_KEY_CLASS(DesCipherKey)
CHIPCORE_CIPHER_KEY_CLASS(TDesCipherKey)
CHIPCORE_CIPHER_KEY_CLASS(TDes112CipherKey)
CHIPCORE_CIPHER_KEY_CLASS(Aes128CipherKey)
CHIPCORE_CIPHER_KEY_CLASS(Aes192CipherKey)
CHIPCORE_CIPHER_KEY_CLASS(Aes256CipherKey)
CHIPCORE_CIPHER_KEY_CLASS(Rc4CipherKey)

#undef CHIPCORE_CIPHER_KEY_CLASS

// RC2 with 64 effective key bits in both directions.
class Rc2CipherKey : public CipherKey {
public:
    Rc2CipherKey(const core::IntBuffer<uint8_t>& key, Cipher::Algorithm algorithm, Cipher::Mode mode,
                 Cipher::Padding padding);
    std::string name() const override { return "RC2"; }
    KeyAlgo algorithm() const override { return Key::RC2; }

protected:
    void configureContext(bool encrypt) override;
};

}  // namespace chipcore::crypto
