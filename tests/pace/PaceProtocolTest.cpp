/*
 * Checks the PACE classes without a reader: the cipher suite taken from an OID, the generic and
 * integrated mappings, and the protocol steps called one at a time. The protocol tests queue
 * answers in a ScriptedCard, which PACE reaches through a CardStack, and then compare the commands
 * the card received. The steps run in a fixed order because each uses earlier results: the nonce
 * and mapping data give a new generator, that gives the ephemeral key and shared secret, and the
 * secret gives the keys for the tokens. Where exact values are compared with a worked example,
 * FixedKeys replaces the random private keys or nonces.
 */
#include <gtest/gtest.h>

#include "PaceTestUtil.h"
#include "cardemu/CardStack.h"
#include "chipcore/eac/Kdf.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/ECParameter.h"
#include "chipcore/pace/Mapping.h"
#include "chipcore/pace/Pace.h"
#include "chipcore/pace/PaceCipherSuite.h"

using namespace chipcore;
using namespace chipcore::pace;
using hexbytes::buffer;
using hexbytes::bytes;
using hexbytes::hex;
using pacetest::info;

namespace {

// The tests append two more arcs. The first picks the mapping (1 generic DH, 2 generic ECDH, 3
// integrated DH, 4 integrated ECDH), the second the cipher (1 3DES, 2 to 4 AES with 128, 192 and
// 256 bits). So "4.2" is the integrated mapping over ECDH with AES-128.
const std::string kBase = "0.4.0.127.0.7.2.2.4.";

}  // namespace

TEST(PaceCipherSuite, Table) {
    struct Row {
        const char* protocol;
        crypto::Key::KeyAlgo key;
        crypto::Cipher::Algorithm cipher;
        crypto::Hash::Algorithm mac;
        uint64_t bits;
        crypto::Hash::Algorithm kdf;
    };
    // The digest follows the key length: AES-192 needs 24 bytes and AES-256 needs 32, more than
    // the 20 bytes SHA-1 yields, so both use SHA-256. Each row also takes another mapping arc, so
    // the four rows cover both arcs.
    const Row rows[] = {
        {"1.1", crypto::Key::DES, crypto::Cipher::TDES112, crypto::Hash::MAC_ISO9797_ALG3, 112, crypto::Hash::HASH_SHA1},
        {"2.2", crypto::Key::AES, crypto::Cipher::AES128, crypto::Hash::MAC_AES128_CMAC, 128, crypto::Hash::HASH_SHA1},
        {"3.3", crypto::Key::AES, crypto::Cipher::AES192, crypto::Hash::MAC_AES192_CMAC, 192, crypto::Hash::HASH_SHA256},
        {"4.4", crypto::Key::AES, crypto::Cipher::AES256, crypto::Hash::MAC_AES256_CMAC, 256, crypto::Hash::HASH_SHA256},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.protocol);
        PaceCipherSuite suite(info(kBase + r.protocol, 13));
        EXPECT_EQ(r.key, suite.cipherKey());
        EXPECT_EQ(r.cipher, suite.cipherAlgo());
        EXPECT_EQ(r.mac, suite.getSMAlgo());
        EXPECT_EQ(r.bits, suite.getKeySize());
        EXPECT_EQ(r.kdf, suite.digestAlgo());
        EXPECT_NE(nullptr, suite.getMapping());
    }
    // A default suite still names a cipher, and its id 0 is also a real parameter id, used with
    // "1.2" below. The null mapping is what shows that it cannot run.
    const PaceCipherSuite empty;
    EXPECT_EQ(crypto::Cipher::AES256, empty.cipherAlgo());
    EXPECT_EQ(256u, empty.getKeySize());
    EXPECT_EQ(nullptr, empty.getMapping());
    EXPECT_EQ(0, empty.domainParameterID());
    EXPECT_FALSE(empty.isRequireExtendedLength());

    PaceCipherSuite gm(info(kBase + "2.2", 13));
    // The first two arcs share a byte, 0 * 40 + 4 = 04, and each later arc is below 128 and takes
    // one byte, so eleven arcs give ten bytes. The identifier holds the value only, without tag 06
    // and length.
    EXPECT_EQ("04 00 7F 00 07 02 02 04 02 02", hex(gm.getProtocolIdentifier()));
    EXPECT_EQ(core::IntBuffer<uint8_t>(gm.getProtocolIdentifier()), gm.cryptographicMechanismReference());
    // Parameter id 2 is a 2048-bit group for DH, whose 256-byte public value does not fit a short
    // command. Group 0 has 128-byte values, and with an ECDH protocol the same id 2 asks for
    // nothing.
    EXPECT_TRUE(PaceCipherSuite(info(kBase + "1.2", 2)).isRequireExtendedLength());
    EXPECT_FALSE(PaceCipherSuite(info(kBase + "1.2", 0)).isRequireExtendedLength());
    EXPECT_FALSE(PaceCipherSuite(info(kBase + "2.2", 2)).isRequireExtendedLength());
    // 256 does not fit in one byte and would wrap to 0, a valid DH group. The id does read 0, but
    // the null domain parameter keeps the suite from using a group nobody named.
    PaceCipherSuite big(info(kBase + "2.2", 256));
    EXPECT_EQ(0, big.domainParameterID());
    EXPECT_EQ(nullptr, big.domainParameter());
    // A trailing blank makes the OID unreadable, and the suite then has no mapping instead of one
    // guessed from the leading part.
    EXPECT_EQ(nullptr, PaceCipherSuite(info(kBase + "2.2 ", 13)).getMapping());
}

TEST(PaceMapping, FactoryNonceAndPseudoRandomMapping) {
    // create returns an owning pointer. The temporary lives to the end of the statement, so the
    // raw pointer from get() may be cast here but must not be kept.
    EXPECT_NE(nullptr, dynamic_cast<GenericECDHMapping*>(Mapping::create(info(kBase + "2.2", 13)).get()));
    EXPECT_NE(nullptr, dynamic_cast<IntegratedDHMapping*>(Mapping::create(info(kBase + "3.4", 0)).get()));
    EXPECT_NE(nullptr, dynamic_cast<GenericDHMapping*>(Mapping::create(info(kBase + "1.2", 0)).get()));
    EXPECT_NE(nullptr, dynamic_cast<IntegratedECDHMapping*>(Mapping::create(info(kBase + "4.2", 13)).get()));
    // Without the two last arcs there is nothing to choose a mapping by.
    EXPECT_EQ(nullptr, Mapping::create(info("0.4.0.127.0.7.2.2.4", 13)));

    // The random t later serves as a cipher key, so its length follows the cipher: 16 bytes for
    // 3DES and AES-128, 24 for AES-192, 32 for AES-256. It comes back through the argument while
    // the return value is null, and a second call must draw a different t.
    for (const auto& [protocol, length] : {std::pair{"4.1", 16u}, {"4.2", 16u}, {"4.3", 24u}, {"4.4", 32u}}) {
        IntegratedECDHMapping m(info(kBase + protocol, 13));
        Bytes t1, t2;
        EXPECT_EQ(nullptr, m.mappingData(t1));
        m.mappingData(t2);
        EXPECT_EQ(length, t1.size()) << protocol;
        EXPECT_NE(t1, t2) << protocol;
    }

    // R(s, t) reduces the rounds' output modulo p: 3 rounds of 16 bytes for a 256-bit p.
    IntegratedECDHMapping m(info(kBase + "4.2", 13));
    const auto s = buffer("2923BE84E16CD6AE529049F1F1BBE9EB");
    const Bytes t = bytes("5DD4CBFC96F5453B130D890A1CDBAE32");
    const auto& p = crypto::ECParameter::brainpoolP256r1.curve.p;
    const Bytes x = m.pseudoRandomNumberMapping(s, t, crypto::Cipher::AES128, p);
    ASSERT_FALSE(x.empty());
    EXPECT_LT(crypto::BigInteger(x.data(), x.size(), false).compare(p), 0);
    // The same from the cipher alone: k0 = E(t, s), then x_i = E(k_i, c1), k_(i+1) = E(k_i, c0).
    auto enc = [](const Bytes& k, const Bytes& m) {
        // Padding is off, so one 16-byte block in gives exactly one block out, which can be used
        // as the next key.
        auto c = crypto::Cipher::create(crypto::CipherKey::create(crypto::Cipher::AES128, crypto::Cipher::CBC,
                                                                  crypto::Cipher::NONE, core::IntBuffer<uint8_t>(k)),
                                        crypto::Cipher::NONE);
        return c->encrypt(m, crypto::Cipher::BINARY);
    };
    Bytes k = enc(t, s.data()), out;
    // The standard asks for at least 64 bits more than p has, so that the reduction leaves next to
    // no bias. For 256 bits that is 320: two rounds give 256 and are too few, three give 384.
    for (int round = 0; round < 3; ++round) {
        const Bytes x_i = enc(k, IntegratedMapping::C1_LENGTH_128);
        out.insert(out.end(), x_i.begin(), x_i.end());
        k = enc(k, IntegratedMapping::C0_LENGTH_128);
    }
    EXPECT_EQ(hex(crypto::BigInteger(out.data(), out.size(), false).modulo(p).getBytes(false)), hex(x));
    // The encoding must land on the curve itself, since the result becomes the new generator.
    // Infinity is its answer for failure, as the P-224 case below shows.
    const crypto::ECPoint g = m.icartPointEncode(x);
    EXPECT_FALSE(g.isInfinity());
    EXPECT_TRUE(crypto::ECParameter::brainpoolP256r1.curve.contains(g));

    // Suites the mapping cannot complete are refused.
    EXPECT_TRUE(IntegratedECDHMapping(info(kBase + "4.1", 13))
                    .pseudoRandomNumberMapping(buffer("0102030405060708"), t, crypto::Cipher::TDES112, p)
                    .empty());
    // t has 16 bytes, but AES-256 needs a key of 32. The mismatch is reported as an empty result.
    EXPECT_TRUE(m.pseudoRandomNumberMapping(s, t, crypto::Cipher::AES256, p).empty());
    // Icart's encoding takes a cube root by exponentiation, which needs p = 2 (mod 3). For P-224,
    // p = 2^224 - 2^96 + 1 is 1 - 1 + 1 = 1 (mod 3), so there is no point to map to and mapNonce
    // returns null.
    IntegratedECDHMapping p224(info(kBase + "4.2", 10));
    EXPECT_TRUE(p224.icartPointEncode(x).isInfinity());
    EXPECT_EQ(nullptr, p224.mapNonce(s, t));
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    PACE tdesIm(&stack, info(kBase + "4.1", 13));
    Bytes nonce;
    // The unsupported combination is refused before any command goes out, so the card is not left
    // in the middle of a protocol run.
    EXPECT_FALSE(tdesIm.PACE_STEP1_enc_nonce(eac::CAN, nonce));
    EXPECT_TRUE(card.received().empty());
}

TEST(PaceMapping, PublicKeyObjectsAndChecks) {
    const Bytes oid = bytes("04007F00070202040102");
    const Bytes value(256, 0xAB);
    const Bytes object = encodeDHPublicKeyDataObject(oid, value);
    // The lengths add up from inside: the OID object takes 2 + 10 = 12 bytes and the key object 4
    // + 256 = 260, together 272 = 0110 hex. With the 5-byte outer header that makes 277. A length
    // of 256 needs the long form 82 01 00.
    EXPECT_EQ("7F 49 82 01 10 06 0A 04 00 7F 00 07 02 02 04 01 02 84 82 01 00 AB", hex(Bytes(object.begin(), object.begin() + 22)));
    EXPECT_EQ(277u, object.size());
    // The point (1, 2) encodes as 04 01 02, one byte for each coordinate, so both overloads must
    // build the same object.
    EXPECT_EQ(encodeECDHPublicKeyDataObject(oid, bytes("04 01 02")),
              encodeECDHPublicKeyDataObject(oid, crypto::ECPoint(crypto::BigInteger(1), crypto::BigInteger(2))));

    GenericDHMapping dh(info(kBase + "1.2", 0));
    const crypto::DHParameter& group = crypto::DHParameter::rfc5114_1024_160;
    const Bytes g = group.g.getBytes(false).data();
    const Bytes pMinus1 = group.p.minus(crypto::BigInteger::one).getBytes(false).data();
    // The second argument is the received key, the third the key it must differ from.
    EXPECT_TRUE(dh.acceptPublicKey(&group, g, bytes("02")));
    // A card that merely returns the terminal's own key is turned down.
    EXPECT_FALSE(dh.acceptPublicKey(&group, g, g));
    // 1 and p - 1 have order 1 and 2, so a secret made from them could take at most two values.
    EXPECT_FALSE(dh.acceptPublicKey(&group, bytes("01"), bytes("02")));
    EXPECT_FALSE(dh.acceptPublicKey(&group, pMinus1, bytes("02")));
    // 2 is no element of the 160-bit subgroup.
    EXPECT_FALSE(dh.acceptPublicKey(&group, bytes("02"), bytes("03")));
    // Without the subgroup order membership cannot be checked, so even the good key g is refused.
    crypto::DHParameter noOrder(group.p, group.g);
    EXPECT_FALSE(dh.acceptPublicKey(&noOrder, g, bytes("02")));

    GenericECDHMapping ec(info(kBase + "2.2", 13));
    const auto& curve = crypto::ECParameter::brainpoolP256r1;
    core::IntBuffer<uint8_t> gEncoded;
    // Gives 65 bytes: 04, then x and y padded to 32 bytes each.
    curve.generator.encoded(gEncoded, false, 32);
    const Bytes gBytes = gEncoded.data();
    EXPECT_TRUE(ec.acceptPublicKey(&curve, gBytes, {}));
    EXPECT_FALSE(ec.acceptPublicKey(&curve, gBytes, gBytes));
    Bytes off = gBytes;
    // Flipping the lowest bit of y takes the point off the curve while its length and format stay
    // right.
    off.back() ^= 1;
    EXPECT_FALSE(ec.acceptPublicKey(&curve, off, {}));
    // A single 00 encodes the point at infinity, which would make the shared secret independent of
    // the private key.
    EXPECT_FALSE(ec.acceptPublicKey(&curve, bytes("00"), {}));
}

// ICAO Doc 9303 Part 11, PACE worked example with the generic mapping over ECDH on
// brainpoolP256r1 with AES-128, replayed step by step with the example's keys.
TEST(PaceProtocol, IcaoGenericMappingEcdhExample) {
    pacetest::FixedKeys keys;
    // Used in order: the first key is for the mapping, the second for the key agreement on the
    // mapped generator. Swapping them changes every value after the nonce.
    keys.privates = {"7F4EF07B9EA82FD78AD689B38D0BC78CF21F249D953BC46F4C6E19259C010F99",
                     "A73FB703AC1436A18E0CFA5ABB3F7BEC7A070E7A6788486BEE230C4A22762595"};
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    // Five answers for five commands: the plain 9000 for MSE:SET AT, then one for each GENERAL
    // AUTHENTICATE, carrying nonce, mapping key, ephemeral key and token.
    card.answer(bytes("9000"));
    card.answer(bytes("7C 12 80 10 95A3A016522EE98D01E76CB6B98B42C3 9000"));
    card.answer(bytes("7C 43 82 41 04 824FBA91C9CBE26BEF53A0EBE7342A3BF178CEA9F45DE0B70AA601651FBA3F57"
                      "30D8C879AAA9C9F73991E61B58F4D52EB87A0A0C709A49DC63719363CCD13C54 9000"));
    card.answer(bytes("7C 43 84 41 04 9E880F842905B8B3181F7AF7CAA9F0EFB743847F44A306D2D28C1D9EC65DF6DB"
                      "7764B22277A2EDDC3C265A9F018F9CB852E111B768B326904B59A0193776F094 9000"));
    card.answer(bytes("7C 0A 86 08 3ABB9674BCE93C08 9000"));

    PACE pace(&stack, info(kBase + "2.2", 13));
    std::vector<std::pair<int, core::IntBuffer<uint8_t>>> stored;
    iso7816::SmKeyHandler handler;
    // Each call brings one key and marks the other algorithm with -1, so the pair keeps whichever
    // half is present.
    handler.put = [&](int cipher, const core::IntBuffer<uint8_t>& k, int mac, const core::IntBuffer<uint8_t>& m) {
        stored.emplace_back(cipher != -1 ? cipher : mac, cipher != -1 ? k : m);
    };
    pace.setSMKeyHandler(handler);

    Bytes encryptedNonce;
    ASSERT_TRUE(pace.PACE_STEP1_enc_nonce(eac::MRZ, encryptedNonce));
    // 80 carries the OID, 83 the password type (1 for the MRZ) and 84 the parameter id 0D = 13. Lc
    // is 12 + 3 + 3 = 18 = 12 hex.
    EXPECT_EQ("00 22 C1 A4 12 80 0A 04 00 7F 00 07 02 02 04 02 02 83 01 01 84 01 0D", hex(card.received()[0]));
    // Class 10 announces that more commands of the chain follow; the last one, with the token,
    // goes out with class 00.
    EXPECT_EQ("10 86 00 00 02 7C 00 00", hex(card.received()[1]));

    const std::string mrzInfo = "T22000129364081251010318";
    const auto s = pace.PACE_STEP2_dec_nonce(eac::MRZ_INFO, core::IntBuffer<uint8_t>(bytes(hex(core::stringToBytes(mrzInfo)))),
                                             encryptedNonce);
    EXPECT_EQ("3F 00 C4 D3 9D 15 3F 2B 2A 21 4A 07 8D 89 9B 22", hex(s));

    Bytes h;
    ASSERT_TRUE(pace.PACE_STEP3_generate_mapping_data(h));
    EXPECT_EQ("10 86 00 00 45 7C 43 81 41 04 7A CF 3E FC 98 2E C4 55 65 A4 B1 55 12 9E FB C7 46 50 DC BF A6 36 2D 89 6F "
              "C7 02 62 E0 C2 CC 5E 54 45 52 DC B6 72 52 18 79 91 15 B5 5C 9B AA 6D 9F 6B C3 A9 61 8E 70 C2 5A F7 17 77 "
              "A9 C4 92 2D 00",
              hex(card.received()[2]));
    // h is the point agreed from the first private key and the card's mapping key. Step 3 adds it
    // to s times the old generator to get the new one.
    EXPECT_EQ("04 60 33 2E F2 45 0B 5D 24 7E F6 D3 86 83 97 D3 98 85 2E D6 E8 CA F6 FF EE F6 BF 85 CA 57 05 7F D5 08 40 "
              "CA 74 15 BA F3 E4 3B D4 14 D3 5A A4 60 8B 93 A2 CA F3 A4 E3 EA 4E 82 C9 C1 3D 03 EB 71 81",
              hex(h));

    auto mapped = pace.PACE_STEP3_map_generator(s, h);
    // The cast only looks into the parameters; mapped keeps owning them and is still needed for
    // the ephemeral key.
    auto* ec = dynamic_cast<crypto::ECParameter*>(mapped.get());
    ASSERT_NE(nullptr, ec);
    EXPECT_EQ("8C ED 63 C9 14 26 D4 F0 EB 14 35 E7 CB 1D 74 A4 67 23 A0 AF 21 C8 96 34 F6 5A 9A E8 7A 92 65 E2",
              hex(ec->generator.x.getBytes(false)));
    EXPECT_EQ("8C 87 95 06 74 3F 86 11 AC 33 64 5C 5B 98 5C 80 B5 F0 9A 0B 83 40 7C 1B 6A 4D 85 7A E7 6F E5 22",
              hex(ec->generator.y.getBytes(false)));

    auto ephemeral = pace.PACE_STEP3_generate_ephemeral_key(mapped.get());
    ASSERT_NE(nullptr, ephemeral);
    Bytes cardKey;
    const auto k = pace.PACE_STEP3_key_agreement(ephemeral.get(), cardKey);
    EXPECT_EQ("10 86 00 00 45 7C 43 83 41 04 2D B7 A6 4C", hex(Bytes(card.received()[3].begin(), card.received()[3].begin() + 14)));
    // The secret is the x coordinate alone, 32 bytes, not the whole point.
    EXPECT_EQ("28 76 8D 20 70 12 47 DA E8 18 04 C9 E7 80 ED E5 82 A9 99 6D B4 A3 15 02 0B 27 33 19 7D B8 49 25", hex(k));

    auto mac = pace.PACE_STEP3_derive_keys_mac(k);
    auto cipher = pace.PACE_STEP3_derive_keys_enc(k);
    // The handler received the keys in the order of the two derive calls, MAC key first. Each is
    // cut to 16 bytes for AES-128.
    ASSERT_EQ(2u, stored.size());
    EXPECT_EQ("FE 25 1C 78 58 B3 56 B2 45 14 B3 BD 5F 42 97 D1", hex(stored[0].second));
    EXPECT_EQ(crypto::Hash::MAC_AES128_CMAC, stored[0].first);
    EXPECT_EQ("F5 F0 E3 5C 0D 71 61 EE 67 24 EE 51 3A 0D 9A 7F", hex(stored[1].second));
    EXPECT_EQ(crypto::Cipher::AES128, stored[1].first);

    Bytes cardToken;
    // The terminal's token is a MAC over the card's public key, and the card's token is checked
    // over the terminal's ephemeral key. Mixing up the two keys would make both comparisons fail.
    ASSERT_TRUE(pace.PACE_STEP3_compute_authentication_token(mac.get(), cardKey, cardToken));
    EXPECT_EQ("00 86 00 00 0C 7C 0A 85 08 C2 B0 BD 78 D9 4B A8 66 00", hex(card.received()[4]));
    EXPECT_TRUE(pace.PACE_STEP3_verify_authentication_token(mac.get(), ephemeral.get(), cardToken));
    // Only the first eight bytes count, and all eight must be there.
    Bytes longer = cardToken;
    longer.insert(longer.end(), 8, 0xEE);
    EXPECT_TRUE(pace.PACE_STEP3_verify_authentication_token(mac.get(), ephemeral.get(), longer));
    EXPECT_FALSE(pace.PACE_STEP3_verify_authentication_token(mac.get(), ephemeral.get(),
                                                             Bytes(cardToken.begin(), cardToken.begin() + 7)));
}

TEST(PaceProtocol, StepsRefuseBadCardAnswers) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    PACE pace(&stack, info(kBase + "2.2", 13));
    Bytes nonce;
    card.answer(bytes("9000"));
    // MSE:SET AT succeeds, but the nonce answer is an empty 7C object: status 9000 alone is not
    // enough.
    card.answer(bytes("7C 00 9000"));
    EXPECT_FALSE(pace.PACE_STEP1_enc_nonce(eac::CAN, nonce));
    // One answer is enough, because the step stops at the refused first command.
    card.answer(bytes("6A 80"));
    EXPECT_FALSE(pace.PACE_STEP1_enc_nonce(eac::CAN, nonce));
    EXPECT_EQ(PACE::Failure::CardRefused, pace.lastFailure());

    // CAN, PIN and PUK digits are the password bytes themselves; MRZ forms are hashed first.
    const auto can = core::IntBuffer<uint8_t>(core::stringToBytes("123456"));
    const Bytes z(16, 0x5A);
    // The same six characters give different keys depending on whether they are hashed first, and
    // so a different result for the same block z.
    EXPECT_NE(hex(pace.PACE_STEP2_dec_nonce(eac::CAN, can, z)), hex(pace.PACE_STEP2_dec_nonce(eac::MRZ_INFO, can, z)));
    EXPECT_EQ(hex(pace.PACE_STEP2_dec_nonce(eac::MRZ, can, z)), hex(pace.PACE_STEP2_dec_nonce(eac::MRZ_INFO, can, z)));
    // An already hashed MRZ is not hashed again; it goes into the key derivation as it stands,
    // like a PIN.
    EXPECT_EQ(hex(pace.PACE_STEP2_dec_nonce(eac::PIN, can, z)), hex(pace.PACE_STEP2_dec_nonce(eac::MRZ_HASHED, can, z)));

    // Generic mapping: no card mapping data, too short, or not a curve point.
    for (const char* answer : {"9000", "7C 04 82 02 04 01 9000", "7C 05 82 03 04 01 02 9000"}) {
        SCOPED_TRACE(answer);
        card.answer(bytes(answer));
        Bytes data;
        EXPECT_FALSE(pace.PACE_STEP3_generate_mapping_data(data));
    }
}

// ICAO Doc 9303 Part 11, PACE worked example with the integrated mapping over ECDH on
// brainpoolP256r1: the pseudo-random mapping of the example's nonces and the mapped generator.
TEST(PaceProtocol, IcaoIntegratedMappingEcdhExample) {
    pacetest::FixedKeys keys;
    // Fixes the t that mappingData would otherwise draw at random.
    keys.nonces = {"5DD4CBFC96F5453B130D890A1CDBAE32"};
    IntegratedECDHMapping mapping(info(kBase + "4.2", 13));
    Bytes t;
    EXPECT_EQ(nullptr, mapping.mappingData(t));
    EXPECT_EQ("5D D4 CB FC 96 F5 45 3B 13 0D 89 0A 1C DB AE 32", hex(t));
    const auto s = buffer("2923BE84E16CD6AE529049F1F1BBE9EB");
    EXPECT_EQ("A2 F8 FF 2D F5 0E 52 C6 59 9F 38 6A DC B5 95 D2 29 F6 A1 67 AD E2 BE 5F 2C 32 96 AD D5 B7 43 0E",
              hex(mapping.pseudoRandomNumberMapping(s, t, crypto::Cipher::AES128,
                                                    crypto::ECParameter::brainpoolP256r1.curve.p)));
    // No key agreement is involved here: the generator is the curve encoding of the pseudo-random
    // value made from s and t.
    auto mapped = mapping.mapNonce(s, t);
    auto* ec = dynamic_cast<crypto::ECParameter*>(mapped.get());
    ASSERT_NE(nullptr, ec);
    EXPECT_EQ("8E 82 D3 15 59 ED 0F DE 92 A4 D0 49 8A DD 3C 23 BA BA 94 FB 77 69 1E 31 E9 0A EA 77 FB 17 D4 27",
              hex(ec->generator.x.getBytes(false)));
    EXPECT_EQ("4C 1A E1 4B D0 C3 DB AC 0C 87 1B 7F 36 08 16 93 64 43 7C A3 0A C2 43 A0 89 D3 F2 66 C1 E6 0F AD",
              hex(ec->generator.y.getBytes(false)));
    // Only the generator may change. Curve, order and cofactor must remain those of
    // brainpoolP256r1, or later key checks would use the wrong group.
    EXPECT_TRUE(ec->sameDomain(crypto::ECParameter(crypto::ECParameter::brainpoolP256r1.curve, ec->generator,
                                                   crypto::ECParameter::brainpoolP256r1.order,
                                                   crypto::ECParameter::brainpoolP256r1.cofactor)));
}
