// ECDSA signer: interoperation with OpenSSL in DER and as r and s, NIST
// CAVP SigVer vectors, the failure paths and the EC forms of the factory.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "asn-incl.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto-ecdsa/ECDSASigner.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/NamedCurve.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/Signer.h"

using namespace chipcore::crypto;
using chipcore::core::IntBuffer;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kMessage = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};

// Takes both the unspaced vectors and the spaced octets of the decode error test.
Bytes hex(const std::string& h) {
    return chipcore::core::hexStringToBytes(h);
}

// The owners release their object at scope end, also when an ASSERT leaves the test early.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct SigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// The key as a peer sees it: re-read from its DER in OpenSSL's default
// context, sharing nothing with our key object.
Pkey peerPublic(const ECKey& key) {
    // The buffer is held in a local because p points into it until the parse is done. d2i_PUBKEY
    // moves p forward, so it gets a copy of the pointer.
    IntBuffer<uint8_t> der = key.exportPublicKey();
    const unsigned char* p = der.ptr();
    return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

// d2i_AutoPrivateKey works out the key type from the DER itself, so no type is named here. The
// result is null when the export cannot be parsed.
Pkey peerPrivate(const ECKey& key) {
    IntBuffer<uint8_t> der = key.exportKey();
    const unsigned char* p = der.ptr();
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

// Looks the digest up by its distance from EcdsaSha1, so the table must keep the order of the
// enum: EcdsaSha1 + 2 gives SHA256. Pass only values from EcdsaSha1 to EcdsaSha3_512; plain Ecdsa
// has no entry.
const EVP_MD* peerDigest(Signer::Algorithm a) {
    static const char* names[] = {"SHA1",     "SHA224",   "SHA256",   "SHA384",  "SHA512",
                                  "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512"};
    return EVP_get_digestbyname(names[a - Signer::EcdsaSha1]);
}

// A refused setup, a wrong signature and a malformed one all come back as false, because
// EVP_DigestVerify returns 1 on success alone. The context is freed on each path.
bool peerVerify(EVP_PKEY* pkey, Signer::Algorithm a, const Bytes& msg, const Bytes& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, peerDigest(a), nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

Bytes peerSign(EVP_PKEY* pkey, Signer::Algorithm a, const Bytes& msg) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    Bytes sig;
    // The first EVP_DigestSign call, without a buffer, gives an upper bound for the length and the
    // second the real one. A DER signature varies in length, so the vector is cut down afterwards;
    // for P-256 the bound is 72 and the result is often 70 or 71. An empty vector means failure.
    if (EVP_DigestSignInit(ctx, nullptr, peerDigest(a), nullptr, pkey) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, msg.data(), msg.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size()) == 1)
            sig.resize(len);
        else
            sig.clear();
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

// r and s of a DER signature as fixed-length big-endian halves.
void peerSplit(const Bytes& der, size_t half, Bytes& r, Bytes& s) {
    // ASSERT_TRUE needs a void function, which is why the halves are returned through references.
    // If the DER does not parse, r and s keep what they held.
    const unsigned char* p = der.data();
    Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(sig);
    r.assign(half, 0);
    s.assign(half, 0);
    // Pads with zeros on the left, so half must be at least the octet length of the curve's order.
    // The get0 numbers still belong to sig and must not be freed.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), r.data(), static_cast<int>(half));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), s.data(), static_cast<int>(half));
}

// Leaves at least one octet, so zero stays {00} and does not become an empty value. {00, 00, 8F}
// becomes {8F}: the result is an unsigned number and may start with the top bit set.
Bytes stripZeros(Bytes b) {
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
}

// Uses EXPECT_TRUE since a function that returns a value cannot use ASSERT_TRUE. A missing key is
// thus reported here, but the test goes on with it.
std::unique_ptr<ECKey> freshKey(const NamedCurve& curve) {
    auto key = ECKey::create(curve);
    EXPECT_TRUE(key && !key->empty());
    return key;
}

TEST(ECDSASignerTest, SignaturesInteroperateWithOpenSSL) {
    const struct {
        const NamedCurve* curve;
        size_t keySize;
        // The longest possible DER form. For P-256 each INTEGER takes up to 2 + 33 octets with its
        // sign octet, so 70 and a 2-octet header make 72. P-384 gives 2 * 51 + 2 = 104. For P-521
        // it is 2 * 68 = 136, which is over 127 and needs a 3-octet header, hence 139.
        size_t signatureSize;
    } curves[] = {// P-521's order starts with an 01 octet: no half needs a sign octet.
                  {&P256Curve, 32, 72},
                  {&P384Curve, 48, 104},
                  {&P521Curve, 66, 139}};
    for (const auto& c : curves) {
        auto key = freshKey(*c.curve);
        Pkey pub = peerPublic(*key);
        Pkey priv = peerPrivate(*key);
        ASSERT_TRUE(pub && priv);
        // Pairs every hash with every curve, so digests both shorter and longer than the curve's
        // order are covered. The counter is an int because an enum cannot be incremented.
        for (int v = Signer::EcdsaSha1; v <= static_cast<int>(Signer::EcdsaSha3_512); ++v) {
            const auto a = static_cast<Signer::Algorithm>(v);
            SCOPED_TRACE(std::to_string(c.keySize) + " bytes, algorithm " + std::to_string(v));
            // The signer takes ownership of its key. Each round therefore imports a copy, and the
            // original stays usable for the next algorithm.
            ECDSASigner signer(ECKey::importKey(key->exportKey()), a);
            EXPECT_EQ(signer.keySize(), c.keySize);
            EXPECT_EQ(signer.signatureSize(), c.signatureSize);

            const Bytes ours = signer.sign(kMessage);
            EXPECT_TRUE(peerVerify(pub.get(), a, kMessage, ours));
            EXPECT_FALSE(peerVerify(pub.get(), a, Bytes{'s', 'i', 'g', 'n'}, ours));

            // The opposite direction: OpenSSL signs and our signer verifies, so an error made
            // alike in our signing and verifying cannot hide.
            const Bytes theirs = peerSign(priv.get(), a, kMessage);
            ASSERT_FALSE(theirs.empty());
            EXPECT_TRUE(signer.verify(kMessage, theirs));
            EXPECT_FALSE(signer.verify(Bytes{'s', 'i', 'g', 'n'}, theirs));

            // The same through r and s: fixed-length halves and minimal ones.
            Bytes r, s;
            // A failed split would leave r and s empty, and the checks below would then fail as
            // well.
            peerSplit(theirs, c.keySize, r, s);
            EXPECT_TRUE(signer.verify(kMessage, r, s));
            // A stripped half can start with an octet such as 8F, which a DER INTEGER would read
            // as negative. The signer has to take both halves as unsigned numbers.
            EXPECT_TRUE(signer.verify(kMessage, stripZeros(r), stripZeros(s)));
            Bytes rBad = r;
            // Flipping the lowest bit changes the value but not the length, so the refusal comes
            // from the verification and not from a size check.
            rBad.back() ^= 1;
            EXPECT_FALSE(signer.verify(kMessage, rBad, s));
        }
    }
}

TEST(ECDSASignerTest, RAndSAreTheIntegerContents) {
    auto key = freshKey(P256Curve);
    Pkey pub = peerPublic(*key);
    // The public half was taken out first, because key is null after the move.
    ECDSASigner signer(std::move(key), Signer::EcdsaSha256);
    // Both forms of r have to turn up: with its top bit set and without. Each signature has about
    // an even chance of either, so 64 rounds miss one of them with a probability of about 2 to the
    // power of -63.
    bool sawTopBit = false;
    bool sawPlain = false;
    for (int i = 0; i < 64 && !(sawTopBit && sawPlain); ++i) {
        // The message changes in every round, so r changes even if a signer derives its nonce from
        // the message.
        const Bytes msg = {static_cast<uint8_t>(i), 'x'};
        Bytes r, s;
        // This overload returns the DER signature and also fills r and s from it, so the two can
        // be compared.
        const Bytes der = signer.sign(msg, r, s);
        ASSERT_FALSE(r.empty());
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(peerVerify(pub.get(), Signer::EcdsaSha256, msg, der));

        Bytes peerR, peerS;
        peerSplit(der, 32, peerR, peerS);
        // Compares the values as numbers, since r may carry a sign octet and peerR may carry
        // padding.
        EXPECT_EQ(stripZeros(r), stripZeros(peerR));
        EXPECT_EQ(stripZeros(s), stripZeros(peerS));
        if (peerR[0] & 0x80) {
            sawTopBit = true;
            // An r of 32 octets that starts with 8F has the content octets 00 8F and so on, 33 in
            // all.
            ASSERT_EQ(r.size(), 33u);
            EXPECT_EQ(r[0], 0x00);
        } else {
            sawPlain = true;
            EXPECT_LE(r.size(), 32u);
            // Content octets are minimal: a leading 00 is allowed only before an octet with the
            // top bit set. 00 8F is right, 00 7F is not.
            EXPECT_FALSE(r[0] == 0 && r.size() > 1 && !(r[1] & 0x80));
        }
        // r padded with leading zeros or not: the same answer.
        Bytes padded(40 - r.size(), 0);
        // Padding brings r to 40 octets, more than the 32 of the order, so the length alone must
        // not lead to a refusal. An r of 33 octets gets 7 zeros in front.
        padded.insert(padded.end(), r.begin(), r.end());
        EXPECT_TRUE(signer.verify(msg, padded, s));
        EXPECT_TRUE(signer.verify(msg, stripZeros(r), s));
        EXPECT_TRUE(signer.verify(msg, peerR, peerS));
    }
    // The loop also ends after 64 rounds, so these two lines make sure that both branches above
    // were really checked.
    EXPECT_TRUE(sawTopBit);
    EXPECT_TRUE(sawPlain);
}

TEST(ECDSASignerTest, StreamingMatchesOneShot) {
    auto key = freshKey(P384Curve);
    Pkey pub = peerPublic(*key);
    ECDSASigner signer(std::move(key), Signer::EcdsaSha384);
    signer.signInit();
    // Cuts the message into "sig" and "n me"; the signature must be valid for the joined text.
    signer.signUpdate(Bytes(kMessage.begin(), kMessage.begin() + 3));
    signer.signUpdate(Bytes(kMessage.begin() + 3, kMessage.end()));
    Bytes sig;
    ASSERT_TRUE(signer.signFinal(sig));
    EXPECT_TRUE(peerVerify(pub.get(), Signer::EcdsaSha384, kMessage, sig));
    EXPECT_TRUE(signer.verify(kMessage, sig));

    signer.verifyInit();
    // Split at another place than for signing, because the result may depend on the octets alone
    // and not on how they were cut.
    signer.verifyUpdate(Bytes(kMessage.begin(), kMessage.begin() + 2));
    signer.verifyUpdate(Bytes(kMessage.begin() + 2, kMessage.end()));
    EXPECT_TRUE(signer.verifyFinal(sig));
    // Starts a new digest after verifyFinal. The message is fed twice, so 14 octets are hashed
    // where 7 were signed, and the same signature no longer fits.
    signer.verifyInit();
    signer.verifyUpdate(kMessage);
    signer.verifyUpdate(kMessage);
    EXPECT_FALSE(signer.verifyFinal(sig));

    // A one-shot sign between init and final replaces the digest in progress.
    signer.signInit();
    signer.signUpdate(Bytes{'z'});
    EXPECT_TRUE(signer.verify(kMessage, signer.sign(kMessage)));

    // Streaming into r and s.
    signer.signInit();
    // Uses a fresh signInit, since the one-shot calls above have used up the earlier digest.
    signer.signUpdate(kMessage);
    Bytes r, s;
    ASSERT_TRUE(signer.signFinal(r, s));
    EXPECT_TRUE(signer.verify(kMessage, r, s));

    // Without signInit the signature is that of no data.
    ECDSASigner fresh(ECKey::create(P256Curve), Signer::EcdsaSha256);
    Bytes empty;
    // The signature is checked against an empty message, so both sides hash zero octets.
    ASSERT_TRUE(fresh.signFinal(empty));
    EXPECT_TRUE(fresh.verify(Bytes{}, empty));
}

TEST(ECDSASignerTest, PlainEcdsaSignsTheGivenDigest) {
    auto key = freshKey(P256Curve);
    Pkey pub = peerPublic(*key);
    // With plain Ecdsa the argument of sign and verify is taken as the digest and is not hashed
    // again.
    ECDSASigner signer(std::move(key), Signer::Ecdsa);
    const struct {
        const char* label;
        Bytes digest;
    } cases[] = {
        {"SHA-1 on P-256", Hash::SHA1(kMessage)},
        {"SHA-256", Hash::SHA256(kMessage)},
        {"SHA-512, cut to the order", Hash::SHA512(kMessage)},
    };
    // SHA-1 gives 20 octets, which are used whole. SHA-512 gives 64, of which ECDSA uses the
    // leftmost 32 for the 256-bit order of P-256.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes sig = signer.sign(c.digest);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub.get(), nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
        // EVP_PKEY_verify takes a digest and does no hashing, so it would refuse the signature if
        // our signer had hashed its input once more.
        EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), c.digest.data(), c.digest.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        EXPECT_TRUE(signer.verify(c.digest, sig));
        Bytes other = c.digest;
        // The change has to be in the leading octets. With SHA-512 on P-256 the last 32 octets do
        // not count, and a flip there would still verify.
        other[0] ^= 1;
        EXPECT_FALSE(signer.verify(other, sig));
    }

    // No streaming for a digest given by the caller.
    signer.signInit();
    signer.signUpdate(kMessage);
    Bytes sig;
    EXPECT_FALSE(signer.signFinal(sig));
    // On this failure sig is not empty but holds signatureSize() octets, 72 here. Callers must go
    // by the return value and not by the vector's size.
    EXPECT_EQ(sig.size(), signer.signatureSize());
    Bytes r = {1}, s = {2};
    // The overload for r and s does the opposite and leaves its outputs as they were. The preset
    // values 1 and 2 make any write visible.
    EXPECT_FALSE(signer.signFinal(r, s));
    EXPECT_EQ(r, Bytes{1});
    EXPECT_EQ(s, Bytes{2});
    // The signature itself is valid, so the refusal comes from the missing streaming support.
    EXPECT_FALSE(signer.verifyFinal(signer.sign(Hash::SHA1(kMessage))));
}

TEST(ECDSASignerTest, Failures) {
    // Values this signer does not serve.
    for (Signer::Algorithm a :
         {Signer::RsaPkcs1Sha256, Signer::RsaPssSha256, static_cast<Signer::Algorithm>(33)}) {
        // The last value of the list is made by a cast and shows that a number outside the ECDSA
        // range is refused like the RSA ones.
        SCOPED_TRACE(a);
        auto key = freshKey(P256Curve);
        // A valid signature from the same key, made before the key is moved away. When verify
        // refuses it below, the algorithm is the only cause left.
        const Bytes good =
            ECDSASigner(ECKey::importKey(key->exportKey()), Signer::EcdsaSha256).sign(kMessage);
        ECDSASigner signer(std::move(key), a);
        // A try block instead of EXPECT_THROW, because the message text is checked too.
        // ADD_FAILURE reports the case where nothing is thrown.
        try {
            signer.sign(kMessage);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Algo not supported");
        }
        // Only the one-shot sign throws for an unsupported algorithm. Verifying and both streaming
        // finals report it as false.
        EXPECT_FALSE(signer.verify(kMessage, good));
        signer.verifyInit();
        signer.verifyUpdate(kMessage);
        EXPECT_FALSE(signer.verifyFinal(good));
        Bytes sig;
        signer.signInit();
        EXPECT_FALSE(signer.signFinal(sig));
    }

    // No private part, or no key material: every ECDSA value fails to sign.
    auto pair = freshKey(P256Curve);
    // The point is read now because the pair itself is moved into a signer further down.
    const ECPoint q = pair->publicPoint();
    for (bool publicOnly : {true, false}) {
        for (int v = Signer::Ecdsa; v <= static_cast<int>(Signer::EcdsaSha3_512); ++v) {
            SCOPED_TRACE(std::to_string(v) + (publicOnly ? " public key" : " no key"));
            // A signer can be built without any key; the lack of one shows only when it is used.
            ECDSASigner signer(publicOnly ? ECPublicKey::create(P256Curve, q) : nullptr,
                               static_cast<Signer::Algorithm>(v));
            try {
                // 32 octets are a digest of the right size for P-256, so plain Ecdsa cannot fail
                // over the length of its input.
                signer.sign(Bytes(32, 7));
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                // The text differs from the one for an unsupported algorithm, so a caller can tell
                // a key that cannot sign from a wrong algorithm value.
                EXPECT_STREQ(e.what(), "Error while signing message with ECDSA_sign");
            }
            Bytes r = {1}, s = {2};
            // The same lack of a private key gives false here instead of an exception, and r and s
            // keep their values.
            EXPECT_FALSE(signer.signFinal(r, s));
            EXPECT_EQ(r, Bytes{1});
            EXPECT_EQ(s, Bytes{2});
        }
    }

    // Empty or malformed signatures are no signatures.
    ECDSASigner verifier(ECPublicKey::create(P256Curve, q), Signer::EcdsaSha256);
    // Takes over the pair, so from here on only the verifier's public key is left.
    const Bytes sig = ECDSASigner(std::move(pair), Signer::EcdsaSha256).sign(kMessage);
    EXPECT_TRUE(verifier.verify(kMessage, sig));
    EXPECT_FALSE(verifier.verify(kMessage, Bytes{}));
    // With the last octet gone, the SEQUENCE length points past the end of the data.
    EXPECT_FALSE(verifier.verify(kMessage, Bytes(sig.begin(), sig.end() - 1)));
    Bytes trailing = sig;
    // A complete signature followed by one more octet: the signature has to fill the input
    // exactly.
    trailing.push_back(0);
    EXPECT_FALSE(verifier.verify(kMessage, trailing));
    // Well-formed DER with r = 0 and s = 0. It parses, but ECDSA accepts only values from 1 to the
    // order minus 1.
    EXPECT_FALSE(verifier.verify(kMessage, hex("3006020100020100")));
    // An empty half is refused whichever of the two it is, and zeros given as r and s fare no
    // better than in DER.
    EXPECT_FALSE(verifier.verify(kMessage, Bytes{}, Bytes{1}));
    EXPECT_FALSE(verifier.verify(kMessage, Bytes{1}, Bytes{}));
    EXPECT_FALSE(verifier.verify(kMessage, Bytes{0}, Bytes{0}));
}

// A signer whose signatures are not DER: splitting them fails with the
// ASN.1 runtime's decode error instead of reading past the bytes.
class BrokenSigner : public ECDSASigner {
public:
    using ECDSASigner::ECDSASigner;
    using ECDSASigner::sign;
    using ECDSASigner::signFinal;
    // Declaring one overload here hides the inherited ones, so the using declarations above bring
    // the forms with r and s back. Those forms get their DER through these two overrides, which is
    // how m_out reaches the splitting code.
    Bytes sign(const Bytes&) override { return m_out; }
    bool signFinal(Bytes& sig) override {
        sig = m_out;
        return true;
    }
    // Set by the test before each call and returned as it is, whatever the message.
    Bytes m_out;
};

TEST(ECDSASignerTest, UndecodableSignatureThrowsTheDecodeError) {
    BrokenSigner signer(ECKey::create(P256Curve), Signer::EcdsaSha256);
    // In turn: a length octet FF, an OCTET STRING in place of s, a SET in place of the SEQUENCE,
    // and a length of 4294967295 with just three octets behind it.
    for (const char* h : {"30 FF 02 01 01 02 01 01", "30 06 02 01 01 04 01 01", "31 06 02 01 01 02 01 01",
                          "30 84 FF FF FF FF 02 01 01"}) {
        SCOPED_TRACE(h);
        signer.m_out = hex(h);
        Bytes r, s;
        EXPECT_THROW(signer.sign(kMessage, r, s), SNACC::SnaccException);
        // signFinal reports other failures as false, but content that cannot be decoded throws
        // here as it does in sign.
        EXPECT_THROW(signer.signFinal(r, s), SNACC::SnaccException);
        // Neither call has written to r before it threw.
        EXPECT_TRUE(r.empty());
    }
}

TEST(ECDSASignerTest, FactoryMakesEcdsaSignersForEcKeys) {
    auto key = freshKey(P256Curve);
    // The point and the private value are copied out first, because the factory takes over the
    // key.
    const ECPoint q = key->publicPoint();
    const IntBuffer<uint8_t> d = key->getS();

    // Three forms of one key: the full pair, the private value alone and the public point alone.
    // Signatures of the first two must therefore verify with the third.
    auto plain = Signer::create(std::move(key), Signer::EcdsaSha256);
    auto priv = Signer::create(ECPrivateKey::create(P256Curve, d), Signer::EcdsaSha256);
    auto pub = Signer::create(ECPublicKey::create(P256Curve, q), Signer::EcdsaSha256);
    ASSERT_TRUE(plain && priv && pub);
    // The factory returns the general Signer type, so a cast is needed to see which class was
    // made.
    EXPECT_TRUE(dynamic_cast<ECDSASigner*>(pub.get()));
    EXPECT_TRUE(pub->isSoftwareImpl());

    EXPECT_TRUE(pub->verify(kMessage, plain->sign(kMessage)));
    EXPECT_TRUE(pub->verify(kMessage, priv->sign(kMessage)));
    EXPECT_TRUE(pub->verifyString("abc", priv->signString("abc")));
    EXPECT_FALSE(pub->verify(Bytes{'x'}, priv->sign(kMessage)));
    // A public key is enough to create the signer; only the attempt to sign fails.
    EXPECT_THROW(pub->sign(kMessage), std::runtime_error);

    // The algorithm is not matched to the key: an RSA value makes a signer
    // that refuses to sign.
    auto rsaValue = Signer::create(ECPrivateKey::create(P256Curve, d), Signer::RsaPkcs1Sha256);
    ASSERT_TRUE(rsaValue);
    EXPECT_THROW(rsaValue->sign(kMessage), std::runtime_error);
}

// NIST CAVP ECDSA SigVer (FIPS 186-3), a selection of true and false cases.
struct SigVerCase {
    const char* curve;
    Signer::Algorithm algorithm;
    bool valid;
    const char* msg;
    // The coordinates, like r and s, are hex at the full width of the curve: 64 digits for P-256
    // and 96 for P-384.
    const char* qx;
    const char* qy;
    const char* r;
    const char* s;
};

// Every pairing of curve and hash has at least one valid and one invalid case, so a verifier that
// gives the same answer each time would fail. P-256 with SHA-512 has a digest longer than the
// order, P-384 with SHA-256 a shorter one.
const SigVerCase kSigVer[] = {
    {"prime256v1", Signer::EcdsaSha256, false,  // P-256 SHA-256, S changed
     "e4796db5f785f207aa30d311693b3702821dff1168fd2e04c0836825aefd850d9aa60326d88cde1a23c7745351392ca2288d632"
     "c264f197d05cd424a30336c19fd09bb229654f0222fcb881a4b35c290a093ac159ce13409111ff0358411133c24f5b8e2090d6d"
     "b6558afc36f06ca1f6ef779785adba68db27a409859fc4c4a0",
     "87f8f2b218f49845f6f10eec3877136269f5c1a54736dbdf69f89940cad41555",
     "e15f369036f49842fac7a86c8a2b0557609776814448b8f5e84aa9f4395205e9",
     "d19ff48b324915576416097d2544f7cbdf8768b1454ad20e0baac50e211f23b0",
     "a3e81e59311cdfff2d4784949f7a2cb50ba6c3a91fa54710568e61aca3e847c6"},
    {"prime256v1", Signer::EcdsaSha256, false,  // P-256 SHA-256, R changed
     "069a6e6b93dfee6df6ef6997cd80dd2182c36653cef10c655d524585655462d683877f95ecc6d6c81623d8fac4e900ed0019964"
     "094e7de91f1481989ae1873004565789cbf5dc56c62aedc63f62f3b894c9c6f7788c8ecaadc9bd0e81ad91b2b3569ea12260e93"
     "924fdddd3972af5273198f5efda0746219475017557616170e",
     "5cf02a00d205bdfee2016f7421807fc38ae69e6b7ccd064ee689fc1a94a9f7d2",
     "ec530ce3cc5c9d1af463f264d685afe2b4db4b5828d7e61b748930f3ce622a85",
     "dc23d130c6117fb5751201455e99f36f59aba1a6a21cf2d0e7481a97451d6693",
     "d6ce7708c18dbf35d4f8aa7240922dc6823f2e7058cbc1484fcad1599db5018c"},
    {"prime256v1", Signer::EcdsaSha256, false,  // P-256 SHA-256, Q changed
     "df04a346cf4d0e331a6db78cca2d456d31b0a000aa51441defdb97bbeb20b94d8d746429a393ba88840d661615e07def615a342"
     "abedfa4ce912e562af714959896858af817317a840dcff85a057bb91a3c2bf90105500362754a6dd321cdd86128cfc5f04667b5"
     "7aa78c112411e42da304f1012d48cd6a7052d7de44ebcc01de",
     "2ddfd145767883ffbb0ac003ab4a44346d08fa2570b3120dcce94562422244cb",
     "5f70c7d11ac2b7a435ccfbbae02c3df1ea6b532cc0e9db74f93fffca7c6f9a64",
     "9913111cff6f20c5bf453a99cd2c2019a4e749a49724a08774d14e4c113edda8",
     "9467cd4cd21ecb56b0cab0a9a453b43386845459127a952421f5c6382866c5cc"},
    {"prime256v1", Signer::EcdsaSha256, true,  // P-256 SHA-256, valid
     "e1130af6a38ccb412a9c8d13e15dbfc9e69a16385af3c3f1e5da954fd5e7c45fd75e2b8c36699228e92840c0562fbf3772f07e1"
     "7f1add56588dd45f7450e1217ad239922dd9c32695dc71ff2424ca0dec1321aa47064a044b7fe3c2b97d03ce470a592304c5ef2"
     "1eed9f93da56bb232d1eeb0035f9bf0dfafdcc4606272b20a3",
     "e424dc61d4bb3cb7ef4344a7f8957a0c5134e16f7a67c074f82e6e12f49abf3c",
     "970eed7aa2bc48651545949de1dddaf0127e5965ac85d1243d6f60e7dfaee927",
     "bf96b99aa49c705c910be33142017c642ff540c76349b9dab72f981fd9347f4f",
     "17c55095819089c2e03b9cd415abdf12444e323075d98f31920b9e0f57ec871c"},
    {"prime256v1", Signer::EcdsaSha256, true,  // P-256 SHA-256, valid
     "73c5f6a67456ae48209b5f85d1e7de7758bf235300c6ae2bdceb1dcb27a7730fb68c950b7fcada0ecc4661d3578230f225a875e"
     "69aaa17f1e71c6be5c831f22663bac63d0c7a9635edb0043ff8c6f26470f02a7bc56556f1437f06dfa27b487a6c4290d8bad38d"
     "4879b334e341ba092dde4e4ae694a9c09302e2dbf443581c08",
     "e0fc6a6f50e1c57475673ee54e3a57f9a49f3328e743bf52f335e3eeaa3d2864",
     "7f59d689c91e463607d9194d99faf316e25432870816dde63f5d4b373f12f22a",
     "1d75830cd36f4c9aa181b2c4221e87f176b7f05b7c87824e82e396c88315c407",
     "cb2acb01dac96efc53a32d4a0d85d0c2e48955214783ecf50a4f0414a319c05a"},
    {"prime256v1", Signer::EcdsaSha512, false,  // P-256 SHA-512, Message changed
     "273b063224ab48a1bf6c7efc93429d1f89de48fc4a4fa3ffe7a49ebba1a58ff5d208a9e4bff27b418252526243ba042d1605b6d"
     "f3c2ec916ceef027853a41137f7bfb6fc63844de95f58e82b9ad2565f1367d2c69bd29100f6db21a8ab7ab58affd1661add0322"
     "bd915721378df9fa233ef0b7e0a0a85be31689e21891ec8977",
     "484e31e69ef70bb8527853c22c6b6b4cd2a51311dde66c7b63f097dbb6ab27bf",
     "e1ff8177f4061d4fbbacbbc70519f0fc8c8b6053d72af0fe4f048d615004f74e",
     "91a303d8fe3ab4176070f6406267f6b79bfe5eb5f62ae6aeb374d90667858518",
     "e152119cefa26826ea07ec40a428869132d70812c5578c5a260e48d6800e046a"},
    {"prime256v1", Signer::EcdsaSha512, true,  // P-256 SHA-512, valid
     "6e2932153301a4eef680e6428929adae988c108d668a31ff55d0489947d75ff81a46bf89e84d6401f023be6e87688fbcd784d78"
     "5ca846735524acb52d00452c84040a479e7cc330936441d93bbe722a9432a6e1db112b5c9403b10272cb1347fd619d463f7a9d2"
     "23ad76fde06d8a6883500fb843235abff98e241bdfb5538c3e",
     "9cb0cf69303dafc761d4e4687b4ecf039e6d34ab964af80810d8d558a4a8d6f7",
     "2d51233a1788920a86ee08a1962c79efa317fb7879e297dad2146db995fa1c78",
     "4b9f91e4285287261a1d1c923cf619cd52c175cfe7f1be60a5258c610348ba3d",
     "28c45f901d71c41b298638ec0d6a85d7fcb0c33bbfec5a9c810846b639289a84"},
    {"secp384r1", Signer::EcdsaSha256, false,  // P-384 SHA-256, Q changed
     "a444216c9072caf87fa57c1f04aff9cb83dc2ede9968bda41c9d918825e526c2397cb7d771a7e120582424bbea8ecd56a69bb46"
     "8cd61437f5a65f04953f9d4018c599afd9edbd4d26e861f86829b9496f829f2b601df73e931fff96559e091417c0d8b8c812944"
     "3f7efb985d286c7167b66d2b4d5903583a928db3ed6a883117",
     "97c3f446803a61a7014f61cb7f8b3f36486c7ea96d90ee1767f5c7e1d896dd5114255abb36c74be218c1f0a4e7ebba3d",
     "553ed1fed72c62851e042f0171454f120029adba4ee26855ab881d9470355f1947aa1d2e806a7ff2583660fedbd037a0",
     "7b06d6c2b63f1cc3bfdaa897d07dc15a83bdf35d979f70c34578332b3f4920422bb24867c51bde10831324df424e04ec",
     "4bef715161f400dc98d4b63bd13ff4ad4a6c981ead44bfc662fe9bca4b56cd790698e4deddf9a4bd69327f26bfe801e6"},
    {"secp384r1", Signer::EcdsaSha256, true,  // P-384 SHA-256, valid
     "862cf14c65ff85f4fdd8a39302056355c89c6ea1789c056262b077dab33abbfda0070fce188c6330de84dfc512744e9fa0f7b03"
     "ce0c14858db1952750d7bbe6bd9c8726c0eae61e6cf2877c655b1f0e0ce825430a9796e7420e5c174eab7a50459e291510bc515"
     "141738900d390217c5a522e4bde547e57287d8139dc916504e",
     "86ac12dd0a7fe5b81fdae86b12435d316ef9392a3f50b307ab65d9c6079dd0d2d819dc09e22861459c2ed99fbab66fae",
     "ac8444077aaed6d6ccacbe67a4caacee0b5a094a3575ca12ea4b4774c030fe1c870c9249023f5dc4d9ad6e333668cc38",
     "798065f1d1cbd3a1897794f4a025ed47565df773843f4fa74c85fe4d30e3a394783ec5723b530fc5f57906f946ce15e8",
     "b57166044c57c7d9582066805b5885abc06e0bfc02433850c2b74973205ca357a2da94a65172086f5a1580baa697400b"},
    {"secp384r1", Signer::EcdsaSha384, false,  // P-384 SHA-384, R changed
     "4132833a525aecc8a1a6dea9f4075f44feefce810c4668423b38580417f7bdca5b21061a45eaa3cbe2a7035ed189523af8002d6"
     "5c2899e65735e4d93a16503c145059f365c32b3acc6270e29a09131299181c98b3c76769a18faf21f6b4a8f271e6bf908e238af"
     "e8002e27c63417bda758f846e1e3b8e62d7f05ebd98f1f9154",
     "1f94eb6f439a3806f8054dd79124847d138d14d4f52bac93b042f2ee3cdb7dc9e09925c2a5fee70d4ce08c61e3b19160",
     "1c4fd111f6e33303069421deb31e873126be35eeb436fe2034856a3ed1e897f26c846ee3233cd16240989a7990c19d8c",
     "3c15c3cedf2a6fbff2f906e661f5932f2542f0ce68e2a8182e5ed3858f33bd3c5666f17ac39e52cb004b80a0d4ba73cd",
     "9de879083cbb0a97973c94f1963d84f581e4c6541b7d000f9850deb25154b23a37dd72267bdd72665cc7027f88164fab"},
    {"secp384r1", Signer::EcdsaSha384, true,  // P-384 SHA-384, valid
     "9dd789ea25c04745d57a381f22de01fb0abd3c72dbdefd44e43213c189583eef85ba662044da3de2dd8670e6325154480155bbe"
     "ebb702c75781ac32e13941860cb576fe37a05b757da5b5b418f6dd7c30b042e40f4395a342ae4dce05634c33625e2bc52434548"
     "1f7e253d9551266823771b251705b4a85166022a37ac28f1bd",
     "cb908b1fd516a57b8ee1e14383579b33cb154fece20c5035e2b3765195d1951d75bd78fb23e00fef37d7d064fd9af144",
     "cd99c46b5857401ddcff2cf7cf822121faf1cbad9a011bed8c551f6f59b2c360f79bfbe32adbcaa09583bdfdf7c374bb",
     "33f64fb65cd6a8918523f23aea0bbcf56bba1daca7aff817c8791dc92428d605ac629de2e847d43cee55ba9e4a0e83ba",
     "4428bb478a43ac73ecd6de51ddf7c28ff3c2441625a081714337dd44fea8011bae71959a10947b6ea33f77e128d3c6ae"},
    {"secp384r1", Signer::EcdsaSha384, false,  // P-384 SHA-384, S changed
     "9c4479977ed377e75f5cc047edfa689ef232799513a2e70280e9b124b6c8d166e107f5494b406853aec4cff0f2ca00c6f89f0f4"
     "a2d4ab0267f44512dfff110d1b1b2e5e78832022c14ac06a493ab789e696f7f0f060877029c27157ce40f81258729caa4d9778b"
     "ae489d3ab0259f673308ae1ec1b1948ad2845f863b36aedffb",
     "9b3c48d924194146eca4172b6d7d618423682686f43e1dbc54ed909053d075ca53b68ae12f0f16a1633d5d9cb17011ec",
     "695039f837b68e59330ee95d11d5315a8fb5602a7b60c15142dbba6e93b5e4aba8ae4469eac39fa6436323eccc60dcb6",
     "202da4e4e9632bcb6bf0f6dafb7e348528d0b469d77e46b9f939e2fa946a608dd1f166bcbcde96cfad551701da69f6c2",
     "db595b49983882c48df8a396884cd98893a469c4d590e56c6a59b6150d9a0acdf142cf92151052644702ed857a5b7981"},
    {"secp384r1", Signer::EcdsaSha384, true,  // P-384 SHA-384, valid
     "93e7e75cfaf3fa4e71df80f7f8c0ef6672a630d2dbeba1d61349acbaaa476f5f0e34dccbd85b9a815d908203313a22fe3e91950"
     "4cb222d623ad95662ea4a90099742c048341fe3a7a51110d30ad3a48a777c6347ea8b71749316e0dd1902facb304a76324b71f3"
     "882e6e70319e13fc2bb9f3f5dbb9bd2cc7265f52dfc0a3bb91",
     "a370cdbef95d1df5bf68ec487122514a107db87df3f8852068fd4694abcadb9b14302c72491a76a64442fc07bd99f02c",
     "d397c25dc1a5781573d039f2520cf329bf65120fdbe964b6b80101160e533d5570e62125b9f3276c49244b8d0f3e44ec",
     "c6c7bb516cc3f37a304328d136b2f44bb89d3dac78f1f5bcd36b412a8b4d879f6cdb75175292c696b58bfa9c91fe6391",
     "6b711425e1b14f7224cd4b96717a84d65a60ec9951a30152ea1dd3b6ea66a0088d1fd3e9a1ef069804b7d969148c37a0"},
};

TEST(ECDSASignerTest, CavpSigVer) {
    for (const auto& c : kSigVer) {
        // The first 16 digits of r tell apart the cases that share a curve.
        SCOPED_TRACE(std::string(c.curve) + " " + std::string(c.r).substr(0, 16));
        // Any name other than prime256v1 is taken as P-384, so vectors for a further curve need a
        // branch of their own.
        const NamedCurve& curve = std::string(c.curve) == "prime256v1" ? P256Curve : P384Curve;
        // 04 marks an uncompressed point, with x and y following in full: 1 + 32 + 32 = 65 octets
        // for P-256 and 97 for P-384.
        const Bytes point = hex(std::string("04") + c.qx + c.qy);
        auto key = ECPublicKey::create(curve, ECPoint::create(IntBuffer<uint8_t>(point)));
        ASSERT_TRUE(key);
        ECDSASigner signer(std::move(key), c.algorithm);
        EXPECT_EQ(signer.verify(hex(c.msg), hex(c.r), hex(c.s)), c.valid);

        // The same through DER built by OpenSSL, and against the digest.
        Sig sig(ECDSA_SIG_new());
        Bytes r = hex(c.r), s = hex(c.s);
        // ECDSA_SIG_set0 takes ownership of both numbers. They are freed together with sig and
        // need no BN_free.
        ECDSA_SIG_set0(sig.get(), BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                       BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
        unsigned char* der = nullptr;
        // With der null, i2d_ECDSA_SIG allocates the buffer itself. It is copied into derSig
        // before OPENSSL_free releases it.
        const int len = i2d_ECDSA_SIG(sig.get(), &der);
        ASSERT_GT(len, 0);
        const Bytes derSig(der, der + len);
        OPENSSL_free(der);
        // The DER of an invalid case is still well formed, so its refusal has to come from the
        // signature check and not from parsing.
        EXPECT_EQ(signer.verify(hex(c.msg), derSig), c.valid);
    }
}

}  // namespace
