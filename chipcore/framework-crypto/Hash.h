// Message digests and keyed checksums behind one streaming interface.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::crypto {

class Hash {
public:
    enum Algorithm {
        HASH_SHA1 = 0,
        HASH_SHA224 = 1,
        HASH_SHA256 = 2,
        HASH_SHA384 = 3,
        HASH_SHA512 = 4,
        HASH_SHA3_224 = 5,
        HASH_SHA3_256 = 6,
        HASH_SHA3_384 = 7,
        HASH_SHA3_512 = 8,
        HASH_MD5 = 9,
        HASH_MD4 = 10,
        HASH_RIPEMD160 = 11,
        MAC_ISO9797_ALG3_M1 = 12,
        MAC_ISO9797_ALG3 = 13,
        MAC_DES3_CMAC = 14,
        MAC_AES128_CMAC = 15,
        MAC_AES192_CMAC = 16,
        MAC_AES256_CMAC = 17,
        HMAC_SHA1 = 18,
        HMAC_SHA224 = 19,
        HMAC_SHA256 = 20,
        HMAC_SHA384 = 21,
        HMAC_SHA512 = 22,
        HMAC_MD5 = 23,
        HMAC_MD4 = 24,
        HMAC_RIPEMD160 = 25,
    };

    // A new digest for the values 0 to 11; null for anything else.
    static std::unique_ptr<Hash> create(Algorithm algorithm);
    // A new MAC keyed with the given bytes for the values 12 to 25; null for
    // anything else. Key checks of the MAC constructors throw through.
    static std::unique_ptr<Hash> create(Algorithm algorithm, const uint8_t* key, size_t keyLength);
    static std::unique_ptr<Hash> create(Algorithm algorithm, const core::IntBuffer<uint8_t>& key);

    // One-shot digests: the text forms hash the text's bytes and answer
    // upper-case hex without separators.
    static std::string SHA1(const std::string& text);
    static std::vector<uint8_t> SHA1(const std::vector<uint8_t>& data);
    static std::string MD5(const std::string& text);
    static std::vector<uint8_t> MD5(const std::vector<uint8_t>& data);
    static std::string MD4(const std::string& text);
    static std::vector<uint8_t> MD4(const std::vector<uint8_t>& data);
    static std::string SHA224(const std::string& text);
    static std::vector<uint8_t> SHA224(const std::vector<uint8_t>& data);
    static std::string SHA256(const std::string& text);
    static std::vector<uint8_t> SHA256(const std::vector<uint8_t>& data);
    static std::string SHA384(const std::string& text);
    static std::vector<uint8_t> SHA384(const std::vector<uint8_t>& data);
    static std::string SHA512(const std::string& text);
    static std::vector<uint8_t> SHA512(const std::vector<uint8_t>& data);
    static std::string SHA3_256(const std::string& text);
    static std::vector<uint8_t> SHA3_256(const std::vector<uint8_t>& data);
    static std::string SHA3_384(const std::string& text);
    static std::vector<uint8_t> SHA3_384(const std::vector<uint8_t>& data);
    static std::string SHA3_512(const std::string& text);
    static std::vector<uint8_t> SHA3_512(const std::vector<uint8_t>& data);
    static std::string RIPEMD160(const std::string& text);
    static std::vector<uint8_t> RIPEMD160(const std::vector<uint8_t>& data);

    Hash() = default;
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    virtual ~Hash();

    virtual bool isSoftwareImpl() const { return true; }
    virtual size_t size() const = 0;
    virtual size_t hashSizeInBits() const = 0;
    virtual std::string name() const = 0;

    // The value of data alone, whatever was inserted before.
    virtual std::vector<uint8_t> computeHash(std::vector<uint8_t> data);
    virtual std::vector<uint8_t> computeHash(const uint8_t* data, size_t length);
    virtual core::IntBuffer<uint8_t> computeHash(const core::IntBuffer<uint8_t>& data);

    virtual void insert(const std::vector<uint8_t>& data);
    virtual void insert(const uint8_t* data, size_t length);
    virtual void insert(core::IntBuffer<uint8_t> data);
    // Writes size() bytes to out; the object is then ready for a new message.
    virtual void finish(uint8_t* out);
    // Drops the data inserted so far.
    virtual void reset();

protected:
    virtual void _init();
    virtual void _update(const uint8_t* data, size_t length);
    virtual void _final(uint8_t* out);
    virtual void _reset();

    // Selects the digest on the context; throws errorText when it cannot.
    void selectDigest(const char* osslName, const char* errorText);
    // SHA-1 and SHA-2 run on OpenSSL's own block functions, without a provider: the first fetch
    // in the library's context costs a process millions of instructions (the context's name map
    // is filled from every algorithm OpenSSL knows).
    enum class Direct { None, Sha1, Sha224, Sha256, Sha384, Sha512 };
    void startDirect(Direct kind);

    std::string m_name;
    EVP_MD_CTX* m_ctx = nullptr;
    struct DirectState;
    DirectState* m_direct = nullptr;
    // Started and nothing inserted since: a reset has nothing to undo.
    bool m_fresh = false;
};

template <size_t Bits, size_t StateBits, size_t BlockBits>
class HashAlgorithm : public Hash {
public:
    static constexpr size_t hashLength = Bits / 8;
    static constexpr size_t blockLength = BlockBits / 8;

    size_t size() const override { return Bits / 8; }
    size_t hashSizeInBits() const override { return Bits; }
    std::string name() const override { return m_name; }
};

#define CHIPCORE_DIGEST_CLASS(Class, Bits, State, Block)     \
    class Class : public HashAlgorithm<Bits, State, Block> { \
    public:                                                  \
        Class();                                             \
                                                             \
    protected:                                               \
        void _init() override;                               \
    };

CHIPCORE_DIGEST_CLASS(Md4, 128, 128, 512)
CHIPCORE_DIGEST_CLASS(Md5, 128, 128, 512)
CHIPCORE_DIGEST_CLASS(Sha1, 160, 160, 512)
CHIPCORE_DIGEST_CLASS(RipeMd160, 160, 160, 512)
CHIPCORE_DIGEST_CLASS(Sha224, 224, 256, 512)
CHIPCORE_DIGEST_CLASS(Sha256, 256, 256, 512)
CHIPCORE_DIGEST_CLASS(Sha384, 384, 512, 1024)
CHIPCORE_DIGEST_CLASS(Sha512, 512, 512, 1024)
CHIPCORE_DIGEST_CLASS(Sha3_224, 224, 1600, 1152)
CHIPCORE_DIGEST_CLASS(Sha3_256, 256, 1600, 1088)
CHIPCORE_DIGEST_CLASS(Sha3_384, 384, 1600, 832)
CHIPCORE_DIGEST_CLASS(Sha3_512, 512, 1600, 576)

#undef CHIPCORE_DIGEST_CLASS

}  // namespace chipcore::crypto
