// The system's root certificates: their algorithm identifiers, validity,
// public keys, extensions and signatures decode and encode back octet for octet.
#include "Asn1TestUtil.h"
#include "RootCertificates.h"
#include "chipcore/framework-asn1/framework-asn1-ansi-x9-62/src/ansi-x9-62.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/digitalsignature.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

using namespace asn1test;

namespace {

// The value is the caller's, so its decoded fields can be read afterwards. A failed ASSERT_EQ
// leaves just this helper: the calling test runs on, and checked is not raised for that part.
template <class T>
void expectRoundTrip(const Bytes& in, T& value, const char* what, int& checked) {
    SCOPED_TRACE(what);
    ASSERT_EQ(chipcore::asn1rt::safeBDec(value, in), in.size());
    EXPECT_EQ(toHex(encode(value)), toHex(in));
    ++checked;
}

TEST(RootCertificates, PartsRoundTrip) {
    const std::vector<Bytes> certs = rootCertificates();
    if (certs.empty()) GTEST_SKIP() << "no " << kRootBundle;
    int checked = 0, rsa = 0, ec = 0;
    for (std::size_t i = 0; i < certs.size(); ++i) {
        SCOPED_TRACE("certificate " + std::to_string(i));
        const Bytes& cert = certs[i];
        const auto top = children(cert, tlvAt(cert, 0));
        ASSERT_EQ(top.size(), 3u);
        auto tbs = children(cert, top[0]);
        // The version is an optional [0] field, so every later index shifts with it. With it k is
        // 1 and the algorithm, validity and key are elements 2, 4 and 6; without it they are 1, 3
        // and 5.
        std::size_t k = tbs[0].tag == 0xA0 ? 1 : 0;
        const Tlv sigAlg = tbs[k + 1], validity = tbs[k + 3], spki = tbs[k + 5];

        chipcore::asn1::AlgorithmIdentifier alg;
        expectRoundTrip(slice(cert, sigAlg), alg, "signature algorithm", checked);
        chipcore::asn1::Validity val;
        expectRoundTrip(slice(cert, validity), val, "validity", checked);
        chipcore::asn1::SubjectPublicKeyInfo key;
        expectRoundTrip(slice(cert, spki), key, "subject public key info", checked);
        if (key.algorithm.algorithm == "1.2.840.113549.1.1.1") {
            // The BIT STRING's content is itself DER, so it is decoded a second time as a key of
            // its own.
            const Bytes bits(key.subjectPublicKey.data(),
                             key.subjectPublicKey.data() + key.subjectPublicKey.length());
            chipcore::asn1::RSAPublicKey rsaKey;
            expectRoundTrip(bits, rsaKey, "RSA public key", checked);
            ++rsa;
        } else if (key.algorithm.algorithm == chipcore::ansi_x9_62::id_ecPublicKey) {
            ASSERT_NE(key.algorithm.parameters, nullptr);
            chipcore::ansi_x9_62::EcpkParameters curve;
            expectRoundTrip(encode(*key.algorithm.parameters), curve, "curve", checked);
            ++ec;
        }
        // The search starts behind the public key, since optional unique identifiers may precede
        // the extensions. Tag A3 is explicit, so its first child is the SEQUENCE to decode.
        for (std::size_t j = k + 6; j < tbs.size(); ++j) {
            if (tbs[j].tag != 0xA3) continue;
            chipcore::asn1::Extensions ext;
            expectRoundTrip(slice(cert, children(cert, tbs[j])[0]), ext, "extensions", checked);
        }
        // The signature as a DigitalSignature: the outer algorithm and value.
        Bytes sig = slice(cert, top[1]);
        const Bytes value = slice(cert, top[2]);
        sig.insert(sig.end(), value.begin(), value.end());
        Bytes wrapped = {0x30};
        const std::size_t n = sig.size();
        // DER wants the shortest length form, or the re-encoded octets would differ. A 15-octet
        // algorithm and a 261-octet BIT STRING give n = 276, written as 82 01 14.
        if (n < 128) {
            wrapped.push_back(static_cast<std::uint8_t>(n));
        } else if (n < 256) {
            wrapped.insert(wrapped.end(), {0x81, static_cast<std::uint8_t>(n)});
        } else {
            wrapped.insert(wrapped.end(),
                           {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        }
        wrapped.insert(wrapped.end(), sig.begin(), sig.end());
        chipcore::asn1::DigitalSignature ds;
        expectRoundTrip(wrapped, ds, "signature", checked);
    }
    // An absent bundle skips the test, but a small one fails here. The floors show that the RSA
    // and EC branches really ran.
    EXPECT_GT(certs.size(), 50u);
    EXPECT_GT(rsa, 10);
    EXPECT_GT(ec, 5);
    RecordProperty("checked", checked);
}

}  // namespace
