// Signatures and MACs through the exported functions with session keys: RFC 4231 HMAC and
// SP 800-38B CMAC known answers, and RSA and ECDSA signatures of generated session keys checked
// by the openssl command.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "SoftToken.h"

namespace enginetest {
namespace {

using SignTest = EngineBench;

// Takes the characters alone, without the terminating zero: text("Jefe") gives a key of four
// bytes.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs each vector through the four ways a MAC passes the interface: signed at once, signed in
// parts, verified at once and verified in parts. The known answer checks the first result, and
// that result then serves as the reference for the other three.
TEST_F(SignTest, MacKnownAnswers) {
    struct Case {
        const char* name;
        CK_KEY_TYPE keyType;
        Bytes key;
        CK_MECHANISM_TYPE mechanism;
        Bytes data;
        // Lowercase hex, compared as text with what hex() makes of the MAC, so a new vector has to
        // be written in the same letter case.
        const char* mac;
    };
    const Case cases[] = {
        {"RFC 4231 1 SHA-256", CKK_GENERIC_SECRET, Bytes(20, 0x0b), CKM_SHA256_HMAC, text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 1 SHA-512", CKK_GENERIC_SECRET, Bytes(20, 0x0b), CKM_SHA512_HMAC, text("Hi There"),
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f"
         "1702e696c203a126854"},
        {"RFC 4231 2 SHA-224", CKK_GENERIC_SECRET, text("Jefe"), CKM_SHA224_HMAC, text("what do ya want for nothing?"),
         "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {"RFC 4231 2 SHA-384", CKK_GENERIC_SECRET, text("Jefe"), CKM_SHA384_HMAC, text("what do ya want for nothing?"),
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {"SP 800-38B AES-128 16 bytes", CKK_AES, hex("2b7e151628aed2a6abf7158809cf4f3c"), CKM_AES_CMAC,
         hex("6bc1bee22e409f96e93d7e117393172a"), "070a16b46b4d4144f79bdd9dd04a287c"},
        {"SP 800-38B AES-128 40 bytes", CKK_AES, hex("2b7e151628aed2a6abf7158809cf4f3c"), CKM_AES_CMAC,
         hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411"),
         "dfa66747de9ae63030ca32611497c827"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_OBJECT_HANDLE key = secretKey(c.keyType, c.key);
        CK_MECHANISM m{c.mechanism, nullptr, 0};
        // The cases are const while the PKCS#11 prototypes take a plain CK_BYTE pointer, hence a
        // copy that can be changed.
        Bytes data = c.data;
        ASSERT_EQ(f->C_SignInit(session, &m, key), CKR_OK);
        Bytes mac;
        // The lambda leaves just the output pointer and its length open and contains no
        // C_SignInit, so whatever calls twoCalls makes run on the one operation started above.
        ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_Sign(session, data.data(), data.size(), o, l); }, mac),
                  CKR_OK);
        EXPECT_EQ(hex(mac), c.mac);
        // In parts, and verified both ways.
        ASSERT_EQ(f->C_SignInit(session, &m, key), CKR_OK);
        // Three bytes end on no block boundary, so the engine has to carry a partial block into
        // the next call: the 16-byte CMAC message goes in as 3 + 13, "Hi There" as 3 + 5. A vector
        // shorter than three bytes would make size() - 3 wrap around.
        ASSERT_EQ(f->C_SignUpdate(session, data.data(), 3), CKR_OK);
        ASSERT_EQ(f->C_SignUpdate(session, data.data() + 3, data.size() - 3), CKR_OK);
        // Sized from the single-part MAC, so C_SignFinal gets a buffer of exactly the needed
        // length and no length query comes first.
        Bytes parts(mac.size());
        CK_ULONG length = parts.size();
        ASSERT_EQ(f->C_SignFinal(session, parts.data(), &length), CKR_OK);
        EXPECT_EQ(parts, mac);
        // Verification uses the same key handle, so the key from secretKey has to allow both
        // signing and verifying.
        ASSERT_EQ(f->C_VerifyInit(session, &m, key), CKR_OK);
        EXPECT_EQ(f->C_Verify(session, data.data(), data.size(), mac.data(), mac.size()), CKR_OK);
        ASSERT_EQ(f->C_VerifyInit(session, &m, key), CKR_OK);
        ASSERT_EQ(f->C_VerifyUpdate(session, data.data(), data.size()), CKR_OK);
        EXPECT_EQ(f->C_VerifyFinal(session, mac.data(), mac.size()), CKR_OK);
    }
}

// Checks first how a wrong MAC is refused, at once and in parts, then which errors the init calls
// give, and last how C_Sign treats bad arguments and a short output buffer. The steps after the
// loop depend on their order: several show the state of an operation through the answer of the
// next call.
TEST_F(SignTest, MacVerificationRefusals) {
    const CK_OBJECT_HANDLE key = secretKey(CKK_GENERIC_SECRET, Bytes(20, 0x0b));
    CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
    Bytes data = text("Hi There");
    Bytes mac = hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    Bytes changed = mac;
    // Flips the lowest bit of the last of 32 bytes. The length stays right, so only the comparison
    // of the values can refuse it.
    changed[31] ^= 1;
    struct Case {
        const char* name;
        Bytes signature;
        CK_RV rv;
    };
    // A MAC of 16 bytes instead of 32 is refused for its length, but an empty one gets the same
    // code as a wrong value, not CKR_SIGNATURE_LEN_RANGE.
    const Case cases[] = {
        {"one byte changed", changed, CKR_SIGNATURE_INVALID},
        {"cut", Bytes(mac.begin(), mac.begin() + 16), CKR_SIGNATURE_LEN_RANGE},
        {"empty", Bytes(), CKR_SIGNATURE_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // data() of an empty vector may be null. A real address with length 0 keeps the case about
        // an empty signature and not about a null argument.
        CK_BYTE none = 0;
        Bytes signature = c.signature;
        ASSERT_EQ(f->C_VerifyInit(session, &m, key), CKR_OK);
        EXPECT_EQ(f->C_Verify(session, data.data(), data.size(), signature.empty() ? &none : signature.data(),
                              c.signature.size()),
                  c.rv);
        // The operation ended.
        EXPECT_EQ(f->C_VerifyUpdate(session, data.data(), 1), CKR_OPERATION_NOT_INITIALIZED);
        // The same signature in the multi-part form: the update accepts the message, and the
        // verdict comes only from C_VerifyFinal, with the code the single call gave.
        ASSERT_EQ(f->C_VerifyInit(session, &m, key), CKR_OK);
        ASSERT_EQ(f->C_VerifyUpdate(session, data.data(), data.size()), CKR_OK);
        EXPECT_EQ(f->C_VerifyFinal(session, signature.empty() ? &none : signature.data(), c.signature.size()),
                  c.rv);
    }
    CK_MECHANISM wrongKey{CKM_AES_CMAC, nullptr, 0};
    // The mechanism is refused for a generic secret key at init, and no operation remains: the
    // valid C_SignInit two calls later succeeds.
    EXPECT_EQ(f->C_SignInit(session, &wrongKey, key), CKR_KEY_TYPE_INCONSISTENT);
    // 999 stands for a handle that belongs to no object, so the session must not hold that many.
    EXPECT_EQ(f->C_SignInit(session, &m, 999), CKR_KEY_HANDLE_INVALID);
    ASSERT_EQ(f->C_SignInit(session, &m, key), CKR_OK);
    // The refused second init leaves the first operation in place. That is why the C_Sign below
    // complains about its arguments and not about a missing operation.
    EXPECT_EQ(f->C_SignInit(session, &m, key), CKR_OPERATION_ACTIVE);
    CK_BYTE out[64];
    // Half of the 32-byte MAC. The length stated here counts, not the 64 bytes of the array. It
    // has to survive the two refused C_Sign calls below, since the empty-message call relies on it
    // still being 16 to get CKR_BUFFER_TOO_SMALL.
    CK_ULONG length = 16;
    // A bad argument ends the operation; an empty message is a message.
    EXPECT_EQ(f->C_Sign(session, nullptr, 4, out, &length), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), out, &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(f->C_SignInit(session, &m, key), CKR_OK);
    EXPECT_EQ(f->C_Sign(session, nullptr, 0, out, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    // No new init and no change to length: the short buffer kept the operation alive, and the 32
    // written by the refusal is now the capacity that lets the call succeed.
    EXPECT_EQ(f->C_Sign(session, nullptr, 0, out, &length), CKR_OK);
    ASSERT_EQ(f->C_SignInit(session, &m, key), CKR_OK);
    // The successful call left 32 here, so the short buffer has to be set up again before the same
    // check with a message that is not empty.
    length = 16;
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), out, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), out, &length), CKR_OK);
}

// The openssl command over files in a fresh directory.
class OpenSsl {
public:
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array and not a pointer to a literal. On failure dir stays empty.
    OpenSsl() {
        char name[] = "/tmp/corvex-engine-XXXXXX";
        dir = ::mkdtemp(name) ? name : "";
    }
    // Removes the directory with all the files written during the test; skipped if it was never
    // created.
    ~OpenSsl() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string path(const std::string& file) const { return dir + "/" + file; }
    // Binary mode keeps the bytes unchanged, which DER structures, signatures and cryptograms
    // need.
    void write(const std::string& file, const Bytes& bytes) const {
        std::ofstream out(path(file), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened gives empty Bytes and no error, so a missing output shows up in
    // the caller's comparison of size or content.
    Bytes read(const std::string& file) const {
        std::ifstream in(path(file), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // True when the command succeeds.
    bool run(const std::string& arguments) const {
#ifdef CORVEX_OPENSSL
        // The shell splits this line at spaces. The paths go in without quotes, which works
        // because the directory name and the file names used here contain no spaces. The output is
        // dropped and the exit status alone decides.
        const std::string command = std::string(CORVEX_OPENSSL) + " " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
#else
        (void)arguments;
        // A build without CORVEX_OPENSSL makes the tests that ask for openssl fail at their
        // ASSERT_TRUE; they are not skipped.
        return false;
#endif
    }
    // Empty means that no directory was created, which the destructor checks.
    std::string dir;
};

// r || s as a DER ECDSA-Sig-Value, for the openssl command.
Bytes derSignature(const Bytes& raw) {
    // Encodes one big-endian half as a DER INTEGER. Leading zeros go, but at least one byte stays,
    // and a zero is put in front when the top bit is set, since the number would otherwise read as
    // negative: 00 12 34 becomes 02 02 12 34, and 00 8F becomes 02 02 00 8F. Needs n of at least
    // 1, because it reads the first byte.
    auto integer = [](const uint8_t* p, size_t n) {
        while (n > 1 && *p == 0) ++p, --n;
        Bytes out{0x02};
        const bool pad = (*p & 0x80) != 0;
        out.push_back(static_cast<uint8_t>(n + pad));
        if (pad) out.push_back(0);
        out.insert(out.end(), p, p + n);
        return out;
    };
    // Both halves have the same width, so the middle of the raw signature separates r from s: 32
    // and 32 bytes for P-256.
    Bytes body = integer(raw.data(), raw.size() / 2);
    Bytes s = integer(raw.data() + raw.size() / 2, raw.size() / 2);
    body.insert(body.end(), s.begin(), s.end());
    Bytes der{0x30};
    // A length above 127 needs the long form, 0x81 followed by one length byte. A P-256 body has
    // at most 2 * (2 + 33) = 70 bytes and takes the short form. The single length byte holds
    // bodies of up to 255 bytes.
    if (body.size() > 127) der.push_back(0x81);
    der.push_back(static_cast<uint8_t>(body.size()));
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

// Holds one generated key pair and an openssl working directory for the tests below. generate()
// has to run first: it fills hPub, hPriv and spki and writes pub.der, which the openssl commands
// name as their key. sign() then works with the private handle and verify() with the public one,
// so a signature can be checked both by the engine and by openssl.
class AsymmetricTest : public EngineBench {
protected:
    // A session key pair; the public key's SubjectPublicKeyInfo goes to pub.der.
    void generate(CK_MECHANISM_TYPE mechanism, std::vector<CK_ATTRIBUTE> pub, std::vector<CK_ATTRIBUTE> priv) {
        // The templates come by value because the call needs arrays it may write to. Their
        // attributes point to the caller's values, which is why the tests keep them in named
        // variables. A failed ASSERT here leaves generate() but not the test that called it, so
        // later failures may only be its consequence.
        CK_MECHANISM m{mechanism, nullptr, 0};
        ASSERT_EQ(f->C_GenerateKeyPair(session, &m, pub.data(), pub.size(), priv.data(), priv.size(), &hPub, &hPriv),
                  CKR_OK);
        // With a null pValue the first call only reports the length in ulValueLen. The buffer is
        // then allocated to that size, and the same attribute, now with an address, fetches the
        // bytes.
        CK_ATTRIBUTE info{CKA_PUBLIC_KEY_INFO, nullptr, 0};
        ASSERT_EQ(f->C_GetAttributeValue(session, hPub, &info, 1), CKR_OK);
        spki.assign(info.ulValueLen, 0);
        info.pValue = spki.data();
        ASSERT_EQ(f->C_GetAttributeValue(session, hPub, &info, 1), CKR_OK);
        ssl.write("pub.der", spki);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed call
    // is recorded and the caller still gets whatever is in signature. The mechanism comes by value
    // so that callers can pass a braced list and its address can still be taken.
    Bytes sign(CK_MECHANISM m, const Bytes& data) {
        Bytes signature;
        EXPECT_EQ(f->C_SignInit(session, &m, hPriv), CKR_OK);
        EXPECT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) {
                      return f->C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(), o, l);
                  },
                           signature),
                  CKR_OK);
        return signature;
    }
    // Returns the verdict and does not check it, because many callers expect a refusal. Each use
    // starts a new operation, so the previous verification has to be over.
    CK_RV verify(CK_MECHANISM m, const Bytes& data, const Bytes& signature) {
        EXPECT_EQ(f->C_VerifyInit(session, &m, hPub), CKR_OK);
        return f->C_Verify(session, const_cast<CK_BYTE*>(data.data()), data.size(),
                           const_cast<CK_BYTE*>(signature.data()), signature.size());
    }
    OpenSsl ssl;
    // Zero, which is no valid PKCS#11 handle, until generate() has run.
    CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
    Bytes spki;
};

TEST_F(AsymmetricTest, RsaSignaturesCheckedByOpenssl) {
    const CK_ULONG bits = 2048;
    generate(CKM_RSA_PKCS_KEY_PAIR_GEN, {attr(CKA_MODULUS_BITS, bits)}, {});
    const Bytes data = text("The quick brown fox jumps over the lazy dog");
    ssl.write("data", data);
    // pkeyutl verifies over a digest and not over the message, so openssl hashes the data itself;
    // the engine's own hash is thereby checked as well.
    ASSERT_TRUE(ssl.run("dgst -sha256 -binary -out " + ssl.path("digest") + " " + ssl.path("data")));

    const Bytes pkcs1 = sign({CKM_SHA256_RSA_PKCS, nullptr, 0}, data);
    // A signature is as long as the modulus: 2048 / 8 = 256 bytes.
    ASSERT_EQ(pkcs1.size(), 256u);
    ssl.write("pkcs1", pkcs1);
    EXPECT_TRUE(ssl.run("pkeyutl -verify -pubin -keyform DER -inkey " + ssl.path("pub.der") + " -in " +
                        ssl.path("digest") + " -sigfile " + ssl.path("pkcs1") + " -pkeyopt digest:sha256"));
    EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, data, pkcs1), CKR_OK);
    Bytes broken = pkcs1;
    // Changes one bit and keeps the length, so the answer is a wrong signature and not a length
    // error.
    broken[10] ^= 0x40;
    EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, data, broken), CKR_SIGNATURE_INVALID);
    // A signature of another length than the modulus is out of range, not merely wrong.
    EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, data, Bytes(pkcs1.begin(), pkcs1.end() - 1)),
              CKR_SIGNATURE_LEN_RANGE);
    Bytes longer = pkcs1;
    longer.push_back(0);
    EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, data, longer), CKR_SIGNATURE_LEN_RANGE);
    // An empty message is signed like any other, hashed or raw; raw input past the padding's room
    // is out of range.
    const Bytes empty = sign({CKM_SHA256_RSA_PKCS, nullptr, 0}, {});
    EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, {}, empty), CKR_OK);
    EXPECT_EQ(sign({CKM_RSA_PKCS, nullptr, 0}, {}).size(), 256u);
    CK_MECHANISM rawPkcs{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &rawPkcs, hPriv), CKR_OK);
    // PKCS#1 v1.5 padding takes at least 11 bytes, which leaves 256 - 11 = 245 for raw input; 246
    // is the first length that does not fit.
    Bytes tooLong(246, 1), room(256);
    CK_ULONG roomLength = room.size();
    EXPECT_EQ(f->C_Sign(session, tooLong.data(), tooLong.size(), room.data(), &roomLength), CKR_DATA_LEN_RANGE);

    // Hash, mask function and the salt of 32 bytes have to agree with the openssl options below,
    // or a good signature would be refused. The mechanism only points to this structure, so it
    // must outlive the calls.
    CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA256, CKG_MGF1_SHA256, 32};
    const Bytes pssSignature = sign({CKM_SHA256_RSA_PKCS_PSS, &pss, sizeof pss}, data);
    ssl.write("pss", pssSignature);
    EXPECT_TRUE(ssl.run("pkeyutl -verify -pubin -keyform DER -inkey " + ssl.path("pub.der") + " -in " +
                        ssl.path("digest") + " -sigfile " + ssl.path("pss") +
                        " -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"));
    EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS_PSS, &pss, sizeof pss}, data, pssSignature), CKR_OK);

    // Raw RSA signs the block as it is: openssl recovers it without any padding.
    Bytes block(256, 0);
    // The first byte stays zero, which keeps the number below the modulus, whose top bit is set
    // for 2048 bits. The recovered file must bring that leading zero back to equal the whole
    // block.
    block[255] = 0x2A;
    block[1] = 0x11;
    const Bytes raw = sign({CKM_RSA_X_509, nullptr, 0}, block);
    ssl.write("raw", raw);
    ASSERT_TRUE(ssl.run("pkeyutl -verifyrecover -pubin -keyform DER -inkey " + ssl.path("pub.der") + " -in " +
                        ssl.path("raw") + " -pkeyopt rsa_padding_mode:none -out " + ssl.path("recovered")));
    EXPECT_EQ(ssl.read("recovered"), block);
    EXPECT_EQ(verify({CKM_RSA_X_509, nullptr, 0}, block, raw), CKR_OK);

    // The raw mechanisms are single-part.
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &pkcs, hPriv), CKR_OK);
    // The init calls that follow expect errors about key and mechanism, not CKR_OPERATION_ACTIVE,
    // although this operation was begun and never completed.
    EXPECT_EQ(f->C_SignUpdate(session, const_cast<CK_BYTE*>(data.data()), 4), CKR_FUNCTION_NOT_SUPPORTED);
    CK_MECHANISM ecdsa{CKM_ECDSA_SHA256, nullptr, 0};
    // ECDSA is a signature mechanism that does not fit an RSA key, so the key is at fault. OAEP
    // below would fit the key but does not sign, so there the mechanism is at fault.
    EXPECT_EQ(f->C_SignInit(session, &ecdsa, hPriv), CKR_KEY_TYPE_INCONSISTENT);
    CK_MECHANISM oaep{CKM_RSA_PKCS_OAEP, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(session, &oaep, hPriv), CKR_MECHANISM_INVALID);
    // A key of the other half of the pair is a key of the wrong type for the operation.
    EXPECT_EQ(f->C_SignInit(session, &pkcs, hPub), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(f->C_VerifyInit(session, &pkcs, hPriv), CKR_KEY_TYPE_INCONSISTENT);
}

// Parameters are judged at init, before any data, so nothing is signed here and a 1024-bit pair is
// enough.
TEST_F(AsymmetricTest, PssParameterChecks) {
    const CK_ULONG bits = 1024;
    generate(CKM_RSA_PKCS_KEY_PAIR_GEN, {attr(CKA_MODULUS_BITS, bits)}, {});
    // Each set isolates one fault: md5 names a hash that is not accepted, mismatch pairs SHA-256
    // with a SHA-1 mask, and sha1 is consistent in itself but contradicts the mechanism that
    // hashes with SHA-256.
    CK_RSA_PKCS_PSS_PARAMS md5{CKM_MD5, CKG_MGF1_SHA1, 0}, mismatch{CKM_SHA256, CKG_MGF1_SHA1, 0},
        sha1{CKM_SHA_1, CKG_MGF1_SHA1, 0};
    struct Case {
        const char* name;
        CK_MECHANISM mechanism;
        // Kept apart because the two init calls do not always agree: a missing parameter is
        // CKR_ARGUMENTS_BAD for signing and CKR_MECHANISM_PARAM_INVALID for verifying, and MD5
        // gives the reverse.
        CK_RV sign, verify;
    };
    const Case cases[] = {
        {"plain PSS without parameter", {CKM_RSA_PKCS_PSS, nullptr, 0}, CKR_ARGUMENTS_BAD, CKR_MECHANISM_PARAM_INVALID},
        {"plain PSS with MD5", {CKM_RSA_PKCS_PSS, &md5, sizeof md5}, CKR_MECHANISM_PARAM_INVALID, CKR_ARGUMENTS_BAD},
        {"plain PSS with a mismatched MGF", {CKM_RSA_PKCS_PSS, &mismatch, sizeof mismatch},
         CKR_MECHANISM_PARAM_INVALID, CKR_MECHANISM_PARAM_INVALID},
        {"hashed PSS naming another hash", {CKM_SHA256_RSA_PKCS_PSS, &sha1, sizeof sha1}, CKR_MECHANISM_PARAM_INVALID,
         CKR_MECHANISM_PARAM_INVALID},
        {"hashed PSS with a length but no parameter", {CKM_SHA256_RSA_PKCS_PSS, nullptr, 24},
         CKR_MECHANISM_PARAM_INVALID, CKR_MECHANISM_PARAM_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CK_MECHANISM m = c.mechanism;
        EXPECT_EQ(f->C_SignInit(session, &m, hPriv), c.sign);
        EXPECT_EQ(f->C_VerifyInit(session, &m, hPub), c.verify);
    }
}

TEST_F(AsymmetricTest, EcdsaSignaturesCheckedByOpenssl) {
    // The curve as a DER object identifier: tag 06, length 08, then the eight bytes that name
    // P-256.
    const Bytes p256 = hex("06082a8648ce3d030107");
    generate(CKM_EC_KEY_PAIR_GEN, {attr(CKA_EC_PARAMS, p256)}, {});
    const Bytes data = text("message of the ECDSA test");
    ssl.write("data", data);
    ASSERT_TRUE(ssl.run("dgst -sha256 -binary -out " + ssl.path("digest") + " " + ssl.path("data")));
    const Bytes raw = sign({CKM_ECDSA_SHA256, nullptr, 0}, data);
    ASSERT_EQ(raw.size(), 64u);
    // The engine returns r and s side by side, 32 bytes each, while openssl reads only the DER
    // form.
    ssl.write("sig", derSignature(raw));
    EXPECT_TRUE(ssl.run("pkeyutl -verify -pubin -keyform DER -inkey " + ssl.path("pub.der") + " -in " +
                        ssl.path("digest") + " -sigfile " + ssl.path("sig")));
    EXPECT_EQ(verify({CKM_ECDSA_SHA256, nullptr, 0}, data, raw), CKR_OK);
    // CKM_ECDSA signs the digest given.
    const Bytes digest = ssl.read("digest");
    const Bytes overDigest = sign({CKM_ECDSA, nullptr, 0}, digest);
    // The digest file is signed as given and verified by the mechanism that hashes the message.
    // Both agree only if CKM_ECDSA does not hash its input a second time.
    EXPECT_EQ(verify({CKM_ECDSA_SHA256, nullptr, 0}, data, overDigest), CKR_OK);
    Bytes broken = raw;
    // Byte 40 lies in the second half, so s is damaged while r stays intact.
    broken[40] ^= 1;
    EXPECT_EQ(verify({CKM_ECDSA_SHA256, nullptr, 0}, data, broken), CKR_SIGNATURE_INVALID);
    // One byte short is answered as a wrong signature here, unlike RSA, where a wrong length gets
    // CKR_SIGNATURE_LEN_RANGE.
    EXPECT_EQ(verify({CKM_ECDSA_SHA256, nullptr, 0}, data, Bytes(raw.begin(), raw.begin() + 63)),
              CKR_SIGNATURE_INVALID);
    CK_MECHANISM rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(session, &rsa, hPriv), CKR_KEY_TYPE_INCONSISTENT);

    // A parameter length without a parameter; a "digest" of 1 MiB; a signature length no
    // signature has (nothing is read at it).
    CK_MECHANISM lengthOnly{CKM_ECDSA, nullptr, 100};
    EXPECT_EQ(f->C_SignInit(session, &lengthOnly, hPriv), CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &ecdsa, hPriv), CKR_OK);
    Bytes mebibyte(1 << 20, 7), out(64);
    CK_ULONG outLength = out.size();
    EXPECT_EQ(f->C_Sign(session, mebibyte.data(), mebibyte.size(), out.data(), &outLength), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(f->C_VerifyInit(session, &ecdsa, hPub), CKR_OK);
    // The cast comes before the shift because an int cannot hold 1 << 40; CK_ULONG must have 64
    // bits for it. The buffer behind the pointer has only 64 bytes, so the length has to be
    // refused before the signature is touched.
    EXPECT_EQ(f->C_Verify(session, const_cast<CK_BYTE*>(digest.data()), digest.size(), out.data(), CK_ULONG(1) << 40),
              CKR_SIGNATURE_LEN_RANGE);
}

TEST_F(AsymmetricTest, OaepAndPkcs1EncryptionCheckedByOpenssl) {
    const CK_ULONG bits = 2048;
    generate(CKM_RSA_PKCS_KEY_PAIR_GEN, {attr(CKA_MODULUS_BITS, bits)}, {});
    const Bytes secret = text("a secret of the OAEP test");
    ssl.write("plain", secret);
    // openssl encrypts with the public key, the engine decrypts with the session private key.
    ASSERT_TRUE(ssl.run("pkeyutl -encrypt -pubin -keyform DER -inkey " + ssl.path("pub.der") + " -in " +
                        ssl.path("plain") + " -out " + ssl.path("oaep") +
                        " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"));
    Bytes wrapped = ssl.read("oaep");
    // Both hashes must match rsa_oaep_md and rsa_mgf1_md in the command above. The null source
    // with length 0 is the empty label, which openssl uses when none is given.
    CK_RSA_PKCS_OAEP_PARAMS params{CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
    CK_MECHANISM oaep{CKM_RSA_PKCS_OAEP, &params, sizeof params};
    ASSERT_EQ(f->C_DecryptInit(session, &oaep, hPriv), CKR_OK);
    CK_BYTE out[256];
    CK_ULONG length = sizeof out;
    Bytes plain;
    ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_Decrypt(session, wrapped.data(), wrapped.size(), o, l); },
                       plain),
              CKR_OK);
    EXPECT_EQ(plain, secret);

    // Every PKCS#1 v1.5 padding failure answers alike.
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    // As long as the modulus and, starting with 0x33, smaller than it, so the block passes the
    // length and range checks and fails only at the padding.
    Bytes garbage(256, 0x33);
    ASSERT_EQ(f->C_DecryptInit(session, &pkcs, hPriv), CKR_OK);
    length = sizeof out;
    // The code itself is not fixed by the test: it may be any error, but the OAEP cryptogram,
    // deciphered with the wrong padding below, has to give the same one. Different answers would
    // tell the caller something about the deciphered block.
    const CK_RV garbageRv = f->C_Decrypt(session, garbage.data(), garbage.size(), out, &length);
    ASSERT_EQ(f->C_DecryptInit(session, &pkcs, hPriv), CKR_OK);
    length = sizeof out;
    EXPECT_EQ(f->C_Decrypt(session, wrapped.data(), wrapped.size(), out, &length), garbageRv);
    EXPECT_NE(garbageRv, CKR_OK);

    // The engine encrypts with PKCS#1 v1.5, openssl decrypts... with the key it cannot see; the
    // engine's own decryption stands in, and the raw form needs a whole block.
    ASSERT_EQ(f->C_EncryptInit(session, &pkcs, hPub), CKR_OK);
    Bytes encrypted;
    Bytes message = secret;
    ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_Encrypt(session, message.data(), message.size(), o, l); },
                       encrypted),
              CKR_OK);
    ASSERT_EQ(encrypted.size(), 256u);
    ASSERT_EQ(f->C_DecryptInit(session, &pkcs, hPriv), CKR_OK);
    ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_Decrypt(session, encrypted.data(), encrypted.size(), o, l); },
                       plain),
              CKR_OK);
    EXPECT_EQ(plain, secret);
    CK_MECHANISM raw{CKM_RSA_X_509, nullptr, 0};
    ASSERT_EQ(f->C_EncryptInit(session, &raw, hPub), CKR_OK);
    length = sizeof out;
    // The raw form adds no padding, so the 25 bytes of the message are refused where a block of
    // 256 is needed.
    EXPECT_EQ(f->C_Encrypt(session, message.data(), message.size(), out, &length), CKR_DATA_INVALID);
    ASSERT_EQ(f->C_EncryptInit(session, &pkcs, hPub), CKR_OK);
    EXPECT_EQ(f->C_EncryptUpdate(session, message.data(), message.size(), out, &length), CKR_FUNCTION_NOT_SUPPORTED);
    // Encryption belongs to the public half and decryption to the private half; a swapped handle
    // is refused at init as a key of the wrong type.
    EXPECT_EQ(f->C_EncryptInit(session, &pkcs, hPriv), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(f->C_DecryptInit(session, &pkcs, hPub), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(f->C_EncryptInit(session, &pkcs, 999), CKR_KEY_HANDLE_INVALID);
}

// RSA decryption in parts: the parts make one cryptogram, deciphered once at the final call.
TEST_F(AsymmetricTest, RsaDecryptionInPartsCollectsTheCryptogram) {
    const CK_ULONG bits = 2048;
    generate(CKM_RSA_PKCS_KEY_PAIR_GEN, {attr(CKA_MODULUS_BITS, bits)}, {});
    const Bytes secret = text("a secret deciphered in parts");
    ssl.write("plain", secret);
    ASSERT_TRUE(ssl.run("pkeyutl -encrypt -pubin -keyform DER -inkey " + ssl.path("pub.der") + " -in " +
                        ssl.path("plain") + " -out " + ssl.path("pkcs1")));
    const Bytes cryptogram = ssl.read("pkcs1");
    ASSERT_EQ(cryptogram.size(), 256u);
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE out[256];
    CK_ULONG length = 0;
    // Sets length to the full buffer before each part, so a 0 seen afterwards was written by the
    // engine and is not left from an earlier call.
    auto update = [&](std::size_t from, std::size_t count) {
        length = sizeof out;
        return f->C_DecryptUpdate(session, const_cast<CK_BYTE*>(cryptogram.data()) + from, count, out, &length);
    };

    // Two parts and an empty one give no output; the final call answers the length, refuses a
    // short buffer and keeps the operation, then gives the text and ends it.
    ASSERT_EQ(f->C_DecryptInit(session, &pkcs, hPriv), CKR_OK);
    ASSERT_EQ(update(0, 100), CKR_OK);
    EXPECT_EQ(length, 0u);
    // The empty part adds nothing to the count: 100 + 0 + 156 makes the 256 bytes of the
    // cryptogram.
    ASSERT_EQ(update(100, 0), CKR_OK);
    ASSERT_EQ(update(100, 156), CKR_OK);
    EXPECT_EQ(length, 0u);
    length = 0;
    ASSERT_EQ(f->C_DecryptFinal(session, nullptr, &length), CKR_OK);
    // The query gives the modulus length as an upper bound, since the text has not been deciphered
    // for it; the real length, 28 bytes here, comes with the output.
    EXPECT_EQ(length, 256u);
    // Ten bytes are too few for the 28 bytes of text as well as for the announced 256.
    length = 10;
    EXPECT_EQ(f->C_DecryptFinal(session, out, &length), CKR_BUFFER_TOO_SMALL);
    length = sizeof out;
    ASSERT_EQ(f->C_DecryptFinal(session, out, &length), CKR_OK);
    EXPECT_EQ(Bytes(out, out + length), secret);
    EXPECT_EQ(f->C_DecryptFinal(session, out, &length), CKR_OPERATION_NOT_INITIALIZED);

    // More than one cryptogram, too little of one, and a C_Decrypt after parts: each is refused
    // and ends the operation.
    struct Case {
        const char* name;
        // Does the whole sequence after the init and returns the last code. If a preparing step
        // fails it returns CKR_GENERAL_ERROR, which no case wants, so the failure cannot pass for
        // the expected refusal.
        std::function<CK_RV()> run;
        CK_RV want;
    };
    const Case cases[] = {
        {"past the modulus length", [&] { return update(0, 100) == CKR_OK ? update(100, 157) : CKR_GENERAL_ERROR; },
         CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"final on a short cryptogram",
         [&] {
             // With 255 of 256 bytes the updates cannot know that nothing more will come, so the
             // missing byte is noticed only at the final call.
             if (update(0, 255) != CKR_OK) return CKR_GENERAL_ERROR;
             length = sizeof out;
             return f->C_DecryptFinal(session, out, &length);
         },
         CKR_ENCRYPTED_DATA_LEN_RANGE},
        {"C_Decrypt after a part",
         [&] {
             // One byte sequence cannot go through both forms: after a part has been taken, the
             // single-part call is refused, even with a complete cryptogram.
             if (update(0, 100) != CKR_OK) return CKR_GENERAL_ERROR;
             length = sizeof out;
             return f->C_Decrypt(session, const_cast<CK_BYTE*>(cryptogram.data()), cryptogram.size(), out, &length);
         },
         CKR_OPERATION_ACTIVE},
    };
    for (const Case& c : cases) {
        // Also shows that the case before left nothing behind, as an operation still active would
        // make this init fail.
        ASSERT_EQ(f->C_DecryptInit(session, &pkcs, hPriv), CKR_OK) << c.name;
        EXPECT_EQ(c.run(), c.want) << c.name;
        length = sizeof out;
        EXPECT_EQ(f->C_DecryptFinal(session, out, &length), CKR_OPERATION_NOT_INITIALIZED) << c.name;
    }
}

// The init calls succeed without the log-in; the refusal comes with the first call that would use
// the key, in the single-part and in the multi-part form.
TEST_F(AsymmetricTest, AlwaysAuthenticateKeysNeedTheLoginForEveryStep) {
    const CK_ULONG bits = 1024;
    generate(CKM_RSA_PKCS_KEY_PAIR_GEN, {attr(CKA_MODULUS_BITS, bits)}, {attr(CKA_ALWAYS_AUTHENTICATE, kTrue)});
    Bytes data = text("data");
    CK_MECHANISM m{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE out[128];
    // Room for a whole signature, 1024 / 8 = 128 bytes, so the buffer cannot be the reason for a
    // refusal.
    CK_ULONG length = sizeof out;
    ASSERT_EQ(f->C_SignInit(session, &m, hPriv), CKR_OK);
    EXPECT_EQ(f->C_Sign(session, data.data(), data.size(), out, &length), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(f->C_SignInit(session, &m, hPriv), CKR_OK);
    EXPECT_EQ(f->C_SignUpdate(session, data.data(), data.size()), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(f->C_SignInit(session, &m, hPriv), CKR_OK);
    EXPECT_EQ(f->C_SignFinal(session, out, &length), CKR_USER_NOT_LOGGED_IN);
    // Each refusal ended the operation.
    EXPECT_EQ(f->C_SignFinal(session, out, &length), CKR_OPERATION_NOT_INITIALIZED);
    // Decryption with the key owes the same log-in.
    CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
    // A block of full modulus length, so that the missing log-in is what gets refused and not the
    // length of the input.
    Bytes block(128, 1);
    ASSERT_EQ(f->C_DecryptInit(session, &pkcs, hPriv), CKR_OK);
    EXPECT_EQ(f->C_Decrypt(session, block.data(), block.size(), out, &length), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(f->C_Decrypt(session, block.data(), block.size(), out, &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(f->C_DecryptInit(session, &pkcs, hPriv), CKR_OK);
    EXPECT_EQ(f->C_DecryptUpdate(session, block.data(), block.size(), out, &length), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(f->C_DecryptFinal(session, out, &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(AsymmetricTest, CardKeysGoThroughTheTokenWithTheirParameters) {
    const CK_ULONG bits = 1024;
    generate(CKM_RSA_PKCS_KEY_PAIR_GEN, {attr(CKA_MODULUS_BITS, bits)}, {});
    // A token copy of the private key is a card key: the engine asks the token for its signer.
    CK_ATTRIBUTE onToken = attr(CKA_TOKEN, kTrue);
    CK_OBJECT_HANDLE card = 0;
    // The template changes CKA_TOKEN alone; the copy keeps the other attributes of the session key
    // but is handled by the token.
    ASSERT_EQ(f->C_CopyObject(session, hPriv, &onToken, 1, &card), CKR_OK);
    // The salt of 48 bytes, the length of a SHA-384 digest, is looked for in the test token
    // afterwards and shows that the caller's parameters reached it.
    CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA384, CKG_MGF1_SHA384, 48};
    CK_MECHANISM m{CKM_RSA_PKCS_PSS, &pss, sizeof pss};
    // The test token gives no signer, so the init is refused; what counts is what the token
    // recorded of the request before that.
    EXPECT_EQ(f->C_SignInit(session, &m, card), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(token->tokenPssSalt, 48);
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(session, &sha256, card), CKR_FUNCTION_NOT_SUPPORTED);
    // For a mechanism that includes its hash the token is asked for the combined algorithm, RSA
    // with SHA-256, and not for a raw signature.
    EXPECT_EQ(token->tokenSignerAlgorithm, chipcore::crypto::Signer::RsaPkcs1Sha256);
}

}  // namespace
}  // namespace enginetest
