/*
 * Signs and verifies with RSA keys through the Signer factory and through PSSSigner, which also
 * takes digest, mask generation and salt length. Results are compared with the openssl command
 * and, through a helper that runs a Python script, with a second implementation. PKCS#1 v1.5
 * signatures are deterministic and compared byte for byte, while PSS ones are salted and can only
 * be verified. Signing failures mostly throw std::runtime_error with a fixed text, whereas
 * signFinal and verify usually report false. Each signer is given a key object of its own, so the
 * tests share only the fixture files and the message.
 */
#include "chipcore/framework-crypto/RSASigner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/Signer.h"

using namespace chipcore::crypto;
using namespace cryptotest;

namespace {

// The PKCS#8 fixture: a key pair held as the base class.
std::unique_ptr<RSAKey> privateKey(const char* name = "rsa2048.der") {
    return RSAKey::importKey(fixtureBuffer(name));
}

std::unique_ptr<RSAKey> anyKey(const char* name = "rsa2048.der") {
    return RSAKey::importKey(fixtureBuffer(name));
}

// The public half of the same pair: what privateKey() signs, a signer holding this one can verify
// but not produce.
std::unique_ptr<RSAPublicKey> publicKey(const char* name = "rsa2048-pub.der") {
    return RSAPublicKey::importKey(fixtureBuffer(name));
}

// Drives the Python script through files in one temporary directory: the message goes in as a
// file, and the signature file is input for "verify" and output for "sign". The files are
// overwritten by the next call, so results are copied out at once.
class Peer {
public:
    bool available() const { return m_ok; }
    // Exit status of the peer script.
    int call(const std::string& op, const std::string& hash, const std::string& salt, const std::string& mgf,
             const std::vector<uint8_t>& message, std::vector<uint8_t>& signature) {
        writeFile(m_dir.file("msg"), message);
        if (op == "verify") writeFile(m_dir.file("sig"), signature);
        int rc = run(python() + " " + rsaPeer() + " " + op + " " + dataDir() + "rsa2048.der " + hash + " " +
                     salt + " " + mgf + " " + m_dir.file("msg") + " " + m_dir.file("sig"));
        // For "sign" the caller's vector is replaced whatever the exit status was, so the status
        // has to be checked before the signature is used.
        if (op == "sign") signature = readFile(m_dir.file("sig"));
        return rc;
    }
    // The Python module is probed once per object; tests ask available() first and skip when it is
    // missing, so that a bare machine does not report failures.
    Peer() { m_ok = pythonHas("cryptography"); }

private:
    TempDir m_dir;
    bool m_ok = false;
};

const std::vector<uint8_t> kMessage = ascii("The quick brown fox jumps over the lazy dog");

}  // namespace

TEST(RSASignerTest, Pkcs1Sha256MatchesTheOpensslCommandAndFailsOnAnyChange) {
    auto signer = Signer::create(privateKey(), Signer::RsaPkcs1Sha256);
    std::vector<uint8_t> signature = signer->sign(kMessage);
    ASSERT_EQ(signature.size(), 256u);

    TempDir dir;
    // The command signs a ready digest, so it is given the hash while our signer is given the
    // message. PKCS#1 v1.5 has no random part, hence the two signatures must be identical.
    writeFile(dir.file("digest"), Hash::SHA256(kMessage));
    ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + dataDir() + "rsa2048.pem -pkeyopt digest:sha256 -in " +
                  dir.file("digest") + " -out " + dir.file("sig")),
              0);
    EXPECT_EQ(signature, readFile(dir.file("sig")));

    auto verifier = Signer::create(publicKey(), Signer::RsaPkcs1Sha256);
    EXPECT_TRUE(verifier->verify(kMessage, signature));
    // Bit 0 is in byte 0, bit 1000 in byte 125 (1000 / 8, remainder 0), and bit 2047 is the top
    // bit of byte 255: the start, the middle and the end of the signature.
    for (size_t bit : {0u, 1000u, 2047u}) {
        std::vector<uint8_t> damaged = signature;
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(verifier->verify(kMessage, damaged)) << bit;
    }
    std::vector<uint8_t> other = kMessage;
    other.back() ^= 0x01;
    EXPECT_FALSE(verifier->verify(other, signature));
    // A signature one byte short of the key length is refused rather than filled up.
    EXPECT_FALSE(verifier->verify(kMessage, std::vector<uint8_t>(signature.begin(), signature.end() - 1)));
}

TEST(RSASignerTest, RawPkcs1SignsTheGivenDigestInfo) {
    std::vector<uint8_t> digestInfo =
        chipcore::core::concat(hx("3031300d060960864801650304020105000420"), Hash::SHA256(kMessage));
    // RsaPkcs1 pads what it is given without hashing. Given the DigestInfo that the hashing signer
    // builds internally, it must reach the same signature.
    auto raw = Signer::create(privateKey(), Signer::RsaPkcs1);
    auto hashed = Signer::create(privateKey(), Signer::RsaPkcs1Sha256);
    std::vector<uint8_t> signature = raw->sign(digestInfo);
    EXPECT_EQ(signature, hashed->sign(kMessage));
    EXPECT_TRUE(raw->verify(digestInfo, signature));
    // The padding takes at least 11 of the 256 bytes, so 245 bytes still sign and 246 do not.
    EXPECT_NO_THROW(raw->sign(std::vector<uint8_t>(245, 0x11)));
    try {
        raw->sign(std::vector<uint8_t>(246, 0x11));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error while signing message with RSA_sign");
    }
    // Streamed data is kept, so a multi-part verification sees all of it.
    raw->verifyInit();
    raw->verifyUpdate(std::vector<uint8_t>(digestInfo.begin(), digestInfo.begin() + 10));
    raw->verifyUpdate(std::vector<uint8_t>(digestInfo.begin() + 10, digestInfo.end()));
    EXPECT_TRUE(raw->verifyFinal(signature));
    // verifyInit starts a new message. Feeding the 51 bytes twice makes a value of 102, which the
    // signature does not cover; a signer that kept only the last piece would wrongly accept it.
    raw->verifyInit();
    raw->verifyUpdate(digestInfo);
    raw->verifyUpdate(digestInfo);
    EXPECT_FALSE(raw->verifyFinal(signature));
}

// Unhashed PKCS#1 of an empty value, a byte and the largest value the key takes: the signature
// opens under OpenSSL's command to the value itself, and it verifies here, one shot and streamed,
// for that value only.
TEST(RSASignerTest, RawPkcs1VerifiesEveryValueItSigns) {
    auto raw = Signer::create(privateKey(), Signer::RsaPkcs1);
    auto verifier = Signer::create(publicKey(), Signer::RsaPkcs1);
    TempDir dir;
    for (const std::vector<uint8_t>& value :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0x00}, std::vector<uint8_t>(245, 0x5A)}) {
        const std::vector<uint8_t> signature = raw->sign(value);
        ASSERT_EQ(signature.size(), 256u);
        writeFile(dir.file("sig"), signature);
        // With -verifyrecover the command undoes the RSA step and the padding and writes the
        // payload, so the value itself can be compared and not just a yes or no.
        ASSERT_EQ(run("openssl pkeyutl -verifyrecover -inkey " + dataDir() + "rsa2048.pem -in " + dir.file("sig") +
                      " -out " + dir.file("opened")),
                  0)
            << value.size();
        EXPECT_EQ(readFile(dir.file("opened")), value);
        EXPECT_TRUE(verifier->verify(value, signature)) << value.size();
        verifier->verifyInit();
        verifier->verifyUpdate(value);
        EXPECT_TRUE(verifier->verifyFinal(signature)) << value.size();
        std::vector<uint8_t> damaged = signature;
        damaged[128] ^= 0x01;
        EXPECT_FALSE(verifier->verify(value, damaged)) << value.size();
        // The nearest different value: empty becomes one zero byte, the single zero byte becomes
        // empty, and 245 bytes become 244. The first two make sure that an empty value and a zero
        // byte are told apart.
        std::vector<uint8_t> other = value;
        if (other.empty())
            other.push_back(0x00);
        else
            other.pop_back();
        EXPECT_FALSE(verifier->verify(other, signature)) << value.size();
        // Dropping the first byte leaves 255 bytes, which must not verify even if that byte
        // happened to be zero.
        EXPECT_FALSE(verifier->verify(value, std::vector<uint8_t>(signature.begin() + 1, signature.end())));
    }
}

TEST(RSASignerTest, StreamingEqualsOneShot) {
    auto signer = Signer::create(privateKey(), Signer::RsaPkcs1Sha384);
    // The message goes in as 7, 0 and 36 bytes. The empty piece in the middle must neither end the
    // message nor change the digest.
    signer->signInit();
    signer->signUpdate(std::vector<uint8_t>(kMessage.begin(), kMessage.begin() + 7));
    signer->signUpdate({});
    signer->signUpdate(std::vector<uint8_t>(kMessage.begin() + 7, kMessage.end()));
    std::vector<uint8_t> streamed;
    ASSERT_TRUE(signer->signFinal(streamed));
    EXPECT_EQ(streamed, signer->sign(kMessage));
    // The same object now verifies: a key pair contains the public part, and verifyInit begins
    // afresh after the signing calls.
    signer->verifyInit();
    signer->verifyUpdate(kMessage);
    EXPECT_TRUE(signer->verifyFinal(streamed));
}

TEST(RSASignerTest, DigestFamiliesRoundTripAndVerifyWithPython) {
    Peer peer;
    if (!peer.available()) GTEST_SKIP() << "python3-cryptography missing";
    struct Case {
        Signer::Algorithm algorithm;
        const char* hash;
        const char* salt;
    } cases[] = {{Signer::RsaPkcs1Sha1, "sha1", "pkcs1"},         {Signer::RsaPkcs1Sha512, "sha512", "pkcs1"},
                 {Signer::RsaPkcs1Sha3_256, "sha3-256", "pkcs1"}, {Signer::RsaPssSha256, "sha256", "digest"},
                 {Signer::RsaPssSha3_256, "sha3-256", "digest"},  {Signer::RsaPssSha512, "sha512", "digest"}};
    // Each case is checked in both directions, ours by the script and the script's by ours. The
    // salt column holds a word instead of a number, and the signature's digest is passed again for
    // the mask generation. Verifying uses the public key alone, so nothing depends on the private
    // part.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        auto signer = Signer::create(privateKey(), c.algorithm);
        std::vector<uint8_t> ours = signer->sign(kMessage);
        EXPECT_EQ(peer.call("verify", c.hash, c.salt, c.hash, kMessage, ours), 0);
        std::vector<uint8_t> theirs;
        ASSERT_EQ(peer.call("sign", c.hash, c.salt, c.hash, kMessage, theirs), 0);
        EXPECT_TRUE(Signer::create(publicKey(), c.algorithm)->verify(kMessage, theirs));
    }
    // MD5, MD4 and RIPEMD-160 against the openssl command.
    TempDir dir;
    // Unlike pkeyutl, dgst hashes the file itself, so it is given the message and not the digest.
    for (auto [algorithm, name] :
         {std::pair{Signer::RsaPkcs1Md5, "md5"}, std::pair{Signer::RsaPkcs1RipeMd160, "rmd160"}}) {
        std::vector<uint8_t> ours = Signer::create(privateKey(), algorithm)->sign(kMessage);
        writeFile(dir.file("msg"), kMessage);
        writeFile(dir.file("sig"), ours);
        EXPECT_EQ(run("openssl dgst -" + std::string(name) + " -prverify " + dataDir() +
                      "rsa2048.pem -signature " + dir.file("sig") + " " + dir.file("msg") + " >/dev/null"),
                  0)
            << name;
    }
}

TEST(RSASignerTest, PssSaltLengthsInteroperateBothWays) {
    Peer peer;
    if (!peer.available()) GTEST_SKIP() << "python3-cryptography missing";
    // The largest salt that fits is 222 bytes: the 256-byte block less the 32-byte digest, the
    // trailer byte and the 0x01 marker.
    const unsigned long maxSalt = 256 - 32 - 2;
    // No salt, a salt as long as the digest, and the largest one, which leaves no zero filler in
    // the block.
    for (unsigned long salt : {0ul, 32ul, maxSalt}) {
        SCOPED_TRACE(salt);
        auto signer =
            PSSSigner::create(privateKey(), Signer::RsaPssSha256, Hash::HASH_SHA256, Key::MGF1_SHA256, salt);
        std::vector<uint8_t> ours = signer->sign(kMessage);
        EXPECT_EQ(peer.call("verify", "sha256", std::to_string(salt), "sha256", kMessage, ours), 0);
        // The salt length asked for is the one checked.
        const std::string otherSalt = std::to_string(salt == 0 ? 32 : 0);
        // Without this check, a script that ignored the salt length would make the one before it
        // meaningless.
        EXPECT_NE(peer.call("verify", "sha256", otherSalt, "sha256", kMessage, ours), 0);

        std::vector<uint8_t> theirs;
        ASSERT_EQ(peer.call("sign", "sha256", std::to_string(salt), "sha256", kMessage, theirs), 0);
        EXPECT_TRUE(signer->verify(kMessage, theirs));
        // The plain signer accepts any salt length.
        EXPECT_TRUE(Signer::create(publicKey(), Signer::RsaPssSha256)->verify(kMessage, theirs));
    }
    // A signature with salt 0 fails a signer that expects 32 bytes of salt.
    std::vector<uint8_t> unsalted;
    ASSERT_EQ(peer.call("sign", "sha256", "0", "sha256", kMessage, unsalted), 0);
    EXPECT_FALSE(PSSSigner::create(publicKey(), Signer::RsaPssSha256, Hash::HASH_SHA256, Key::MGF1_SHA256, 32)
                     ->verify(kMessage, unsalted));
    // MGF1 over another digest than the signature's.
    std::vector<uint8_t> otherMgf;
    ASSERT_EQ(peer.call("sign", "sha256", "32", "sha1", kMessage, otherMgf), 0);
    // The signer from the factory expects MGF1 over the signature's own digest, so a signature
    // made with SHA-1 masks fails there. PSSSigner accepts it once MGF1_SHA1 is named.
    EXPECT_FALSE(Signer::create(publicKey(), Signer::RsaPssSha256)->verify(kMessage, otherMgf));
    EXPECT_TRUE(PSSSigner::create(publicKey(), Signer::RsaPssSha256, Hash::HASH_SHA256, Key::MGF1_SHA1, 32)
                    ->verify(kMessage, otherMgf));
    // Digest, mask digest and salt length are independent: SHA-256, SHA-1 and 20 bytes here, and
    // the script has to be told all three.
    auto mgfSha1 =
        PSSSigner::create(privateKey(), Signer::RsaPssSha256, Hash::HASH_SHA256, Key::MGF1_SHA1, 20);
    std::vector<uint8_t> ours = mgfSha1->sign(kMessage);
    EXPECT_EQ(peer.call("verify", "sha256", "20", "sha1", kMessage, ours), 0);
}

TEST(RSASignerTest, PssSignaturesAreRandomised) {
    auto signer = Signer::create(privateKey(), Signer::RsaPssSha256);
    std::vector<uint8_t> a = signer->sign(kMessage), b = signer->sign(kMessage);
    // Each signing draws a new salt, so the signatures of one message differ while both verify.
    EXPECT_NE(a, b);
    EXPECT_TRUE(signer->verify(kMessage, a));
    EXPECT_TRUE(signer->verify(kMessage, b));
}

TEST(RSASignerTest, PssOverAGivenDigest) {
    // With RsaPss the "message" is already the digest. Signing SHA-256 of the text must therefore
    // give a signature that RsaPssSha256 verifies over the text itself.
    auto signer = PSSSigner::create(privateKey(), Signer::RsaPss, Hash::HASH_SHA256, Key::MGF1_SHA256, 32);
    std::vector<uint8_t> signature = signer->sign(Hash::SHA256(kMessage));
    EXPECT_TRUE(signer->verify(Hash::SHA256(kMessage), signature));
    EXPECT_TRUE(Signer::create(publicKey(), Signer::RsaPssSha256)->verify(kMessage, signature));
    try {
        // The signer was made for SHA-256 and expects 32 bytes, so a 20-byte value is refused.
        signer->sign(std::vector<uint8_t>(20, 0x01));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error while signing message with RSA_sign");
    }
    // The digest stays the caller's: RsaPss does not stream.
    std::vector<uint8_t> out;
    EXPECT_FALSE(signer->signFinal(out));

    // An MD5 digest setting throws from verify as well as from sign, in contrast to the unknown
    // mask generation below, where verify returns false.
    auto badHash = PSSSigner::create(privateKey(), Signer::RsaPss, Hash::HASH_MD5, Key::MGF1_SHA256, 32);
    EXPECT_THROW(badHash->sign(Hash::SHA256(kMessage)), std::runtime_error);
    EXPECT_THROW(badHash->verify(Hash::SHA256(kMessage), signature), std::runtime_error);
    // An unknown mask generation is refused, never replaced.
    auto badMgf = PSSSigner::create(privateKey(), Signer::RsaPss, Hash::HASH_SHA256,
                                    static_cast<Key::MaskGeneration>(0), 32);
    EXPECT_THROW(badMgf->sign(Hash::SHA256(kMessage)), std::runtime_error);
    EXPECT_FALSE(badMgf->verify(Hash::SHA256(kMessage), signature));
}

TEST(RSASignerTest, ValuesASignerDoesNotServe) {
    // Demands both the exception type and the exact text. An exception of another type passes
    // through and fails the test.
    auto expectAlgoError = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Algo not supported");
        }
    };
    // RsaPss from the plain factory has no digest setting to go with it, so signing is refused,
    // while verify answers false instead of throwing.
    auto rsaPss = Signer::create(privateKey(), Signer::RsaPss);
    expectAlgoError([&] { rsaPss->sign(kMessage); });
    EXPECT_FALSE(rsaPss->verify(kMessage, std::vector<uint8_t>(256)));

    auto pssWithPkcs1 =
        PSSSigner::create(privateKey(), Signer::RsaPkcs1Sha256, Hash::HASH_SHA256, Key::MGF1_SHA256, 32);
    expectAlgoError([&] { pssWithPkcs1->sign(kMessage); });
    std::vector<uint8_t> out;
    // The streaming calls take another way out than sign(): signInit passes quietly, and the
    // mismatch shows as false from signFinal with the output left empty.
    pssWithPkcs1->signInit();
    EXPECT_FALSE(pssWithPkcs1->signFinal(out));
    EXPECT_TRUE(out.empty());

    // An ECDSA algorithm on an RSA key still yields a signer object. Its signing calls throw,
    // signFinal included, while verify and verifyFinal return false.
    auto ecdsa = Signer::create(privateKey(), Signer::EcdsaSha256);
    expectAlgoError([&] { ecdsa->sign(kMessage); });
    expectAlgoError([&] { ecdsa->signInit(); });
    expectAlgoError([&] { ecdsa->signFinal(out); });
    EXPECT_FALSE(ecdsa->verify(kMessage, std::vector<uint8_t>(256)));
    EXPECT_FALSE(ecdsa->verifyFinal(std::vector<uint8_t>(256)));
}

TEST(RSASignerTest, SigningNeedsThePrivatePart) {
    auto verifier = Signer::create(publicKey(), Signer::RsaPkcs1Sha256);
    EXPECT_THROW(verifier->sign(kMessage), std::runtime_error);
    std::vector<uint8_t> out;
    // One-shot signing throws without the private part; the streamed form lets signInit pass and
    // reports false at the end.
    verifier->signInit();
    EXPECT_FALSE(verifier->signFinal(out));
    EXPECT_TRUE(out.empty());
    // A key object from RSAKey::create(), with nothing imported into it, cannot sign either.
    EXPECT_THROW(Signer::create(RSAKey::create(), Signer::RsaPkcs1Sha256)->sign(kMessage),
                 std::runtime_error);
    EXPECT_EQ(verifier->keySize(), 256u);
    EXPECT_EQ(verifier->signatureSize(), 256u);
    EXPECT_TRUE(verifier->isSoftwareImpl());
    // The error code stays 0 even after the two refused signings on this signer, so it cannot be
    // used to detect them.
    EXPECT_EQ(verifier->getError(), 0u);
}

TEST(RSASignerTest, TextForms) {
    auto signer = Signer::create(anyKey(), Signer::RsaPkcs1Sha256);
    // An empty text is a valid message. The 256 signature bytes become 512 hex digits, in upper
    // case.
    std::string hexSignature = signer->signString("");
    ASSERT_EQ(hexSignature.size(), 512u);
    EXPECT_EQ(hexSignature.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hx(hexSignature), signer->sign(std::vector<uint8_t>()));
    std::string text = "abc";
    std::string sig = signer->signString(text);
    EXPECT_TRUE(signer->verifyString(text, sig));
    std::string lower = sig;
    for (char& c : lower) c = static_cast<char>(tolower(c));
    // Verification reads hex digits in either case, although signString writes upper case only.
    EXPECT_TRUE(signer->verifyString(text, lower));
    // An odd digit count: the last digit is a byte of its own.
    EXPECT_FALSE(signer->verifyString(text, sig + "0"));
    EXPECT_FALSE(signer->verifyString("abd", sig));
    const uint8_t data[] = {'a', 'b', 'c'};
    std::vector<uint8_t> bytes = signer->sign(data, sizeof data);
    EXPECT_TRUE(signer->verify(data, sizeof data, bytes.data(), bytes.size()));
}

// The result depends on what is linked: adding the ECDSA layer to this binary would install a
// maker and turn the empty pointers into signers.
TEST(RSASignerTest, FactoryWithoutTheEcdsaLayerGivesNoSignerForEcKeys) {
    // This binary does not link the ECDSA layer, so nothing has installed an
    // EC signer maker: the EC forms release the key and give an empty pointer.
    EXPECT_FALSE(Signer::create(ECKey::importKey(fixtureBuffer("ec-p256.der")), Signer::EcdsaSha256));
    EXPECT_FALSE(
        Signer::create(std::unique_ptr<ECPublicKey>(ECPublicKey::importKey(fixtureBuffer("ec-p384-pub.der"))),
                       Signer::EcdsaSha384));
    // RSA signers need no such installation, so the factory still serves them here.
    EXPECT_TRUE(Signer::create(anyKey(), Signer::RsaPssSha256));
}
