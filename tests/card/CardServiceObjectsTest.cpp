// Object creation, update, deletion and key generation of the base service on the file-system
// card: file identifiers, access conditions, key identifiers from the real public exponent, and
// the undo after a failure. A small family service fills the hooks the base leaves empty.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "CardBench.h"
#include "chipcore/asn1/FileSystemHelper.h"

using namespace cardtest;
using namespace chipcore::datamodel;
using chipcore::card::CardService;
using Status = chipcore::card::CardServiceInterface::Status;

namespace {

constexpr Status kOk = 0;
const Bytes kApplet = ServiceBench::kApplet;

// Builds a path with one directory, the applet's identifier, and the file or key number below it.
// With inApplet false the directory list stays empty and the number stands alone.
CardPath at(uint16_t id, bool inApplet = true) {
    CardPath p;
    if (inApplet) p.adfList.push_back(kApplet);
    p.id = id;
    return p;
}

// The modulus and SPKI digest of a fresh RSA key with the given public exponent.
struct RsaPair {
    Bytes modulus;
    Bytes spkiSha1;
};
// Makes a new 1024-bit key on each call and returns the two values the tests compare with. The
// digest covers the exponent as well as the modulus, so one modulus with exponent 3 and with
// exponent 65537 gives two different digests.
RsaPair rsaKey(unsigned exponent) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024);
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
    EVP_PKEY_generate(ctx, &key);
    // Starts as null so that OpenSSL allocates the number itself; the caller then owns it, hence
    // the BN_free below.
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    RsaPair out;
    out.modulus.resize(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.modulus.data());
    // A null output pointer makes i2d_PUBKEY allocate the buffer, which has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    out.spkiSha1.resize(SHA_DIGEST_LENGTH);
    // The hash runs over the whole DER SubjectPublicKeyInfo, algorithm identifier included, and
    // not over the bare key bits. A key identifier built from any other encoding would not match.
    SHA1(der, static_cast<std::size_t>(len), out.spkiSha1.data());
    OPENSSL_free(der);
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// A card object that records the key deletions it is asked for.
struct RecordingCard : chipcore::card::Iso7816Card {
    using Iso7816Card::Iso7816Card;
    // Notes the request and reports success without sending a command, so a test can check which
    // halves were asked for and in which order. The key type is not recorded.
    Status deleteKeyPair(uint16_t id, KeyType, bool privatePart, bool publicPart) override {
        deletions.push_back({id, privatePart, publicPart});
        return kOk;
    }
    struct Deletion {
        uint16_t id;
        bool privatePart, publicPart;
        // Lets a test compare a whole vector of deletions with one EXPECT_EQ, so a missing, extra
        // or reordered request fails.
        bool operator==(const Deletion&) const = default;
    };
    std::vector<Deletion> deletions;
};

// A family that creates files with an FCP, hands out key reference 5 and generates RSA pairs
// whose modulus it reads back; each hook's answer is set by the test.
struct FamilyService : CardService {
    // Replaces the service's card object with a recording one. The raw pointer is taken before the
    // move, because the unique_ptr is empty afterwards.
    explicit FamilyService(chipcore::iso7816::ApduStack* stack)
        : CardService(stack, chipcore::iso7816::Aid(kApplet), {}, chipcore::card::CardProfile::Generic) {
        auto recording = std::make_unique<RecordingCard>(stack);
        card = recording.get();
        setCard(std::move(recording));
    }
    // Keeps the conditions it was given and builds the FCP for a transparent file. For identifier
    // 0x3000 and size 3 the bytes are 62 0B 82 01 01 83 02 30 00 80 02 00 03: the length 0x0B
    // counts the descriptor (3 bytes), the identifier (4) and the size (4). Adding a field means
    // changing that length too.
    Status buildEFControlProperties(const FileAccessConditions& c, const CardPath& p, uint16_t size,
                                    Bytes& fcp) override {
        conditions.push_back(c);
        fcp = {0x62, 0x0B, 0x82, 0x01, 0x01, 0x83, 0x02, uint8_t(p.id >> 8), uint8_t(p.id),
               0x80, 0x02, uint8_t(size >> 8), uint8_t(size)};
        return kOk;
    }
    // Answers 5 on every call, whatever is already in the content, so two keys created on one
    // bench share the reference. The tests look for this 5 in paths, identifiers and deletions.
    bool firstKeyIndex(KeyObject*, uint16_t& index) override {
        index = 5;
        return true;
    }
    Status createRsaKey(RsaPublicKeyObject*) override { return keyHook; }
    // Shares keyHook with the public key overload, so one assignment makes both kinds of key
    // creation fail.
    Status createRsaKey(RsaPrivateKeyObject*, uint8_t, chipcore::crypto::SecureBuffer*) override { return keyHook; }
    Status createRsaKeyPair(RsaPrivateKeyObject*, RsaPublicKeyObject*) override { return kOk; }
    Status generateRsaKeyPair(uint8_t) override { return generated; }
    // An empty modulus doubles as the failure switch. A new service has none, so pair generation
    // fails at the read-back until a test sets a modulus.
    Status readRsaPublicKey(uint8_t, Bytes& out) override {
        out = modulus;
        return modulus.empty() ? 0xA0020001 : kOk;
    }
    // Records the key reference and then runs the base's deletion, so the undo under test still
    // takes its real course.
    Status destroyKey(ObjectType type, KeyType keyType, CardPath path) override {
        destroyed.push_back(path.id);
        return CardService::destroyKey(type, keyType, path);
    }
    Status generateKey(SecretKeyObject*) override { return kOk; }
    // The injected failure returns before the base method is reached, so no byte is written to a
    // file that may already exist by then.
    Status updateFile(const CardPath& p, const Bytes& data, uint64_t max, bool noStore, bool current) override {
        if (failWrites) return 0xA0020006;
        return CardService::updateFile(p, data, max, noStore, current);
    }

    // Not owned: the service holds the object, and the pointer is good as long as that card object
    // stays installed.
    RecordingCard* card = nullptr;
    // Grows by one entry for each FCP built, so its size also tells how many files were asked for.
    std::vector<FileAccessConditions> conditions;
    std::vector<uint16_t> destroyed;
    Status keyHook = kOk;
    Status generated = kOk;
    Bytes modulus;
    bool failWrites = false;
};

// The members are declared in the order they depend on each other: the stack is built on the card
// and the service on the stack. Reordering them would hand a constructor an object that does not
// exist yet.
struct ObjectsBench {
    ObjectsBench() : stack(card), service(&stack) {
        // The emulated card knows the directory as 0x5000, while the service addresses it by the
        // applet identifier. That is why the tests look at {0x5000, id} on the card but at paths
        // with kApplet in the service.
        card.addDf({}, 0x5000, kApplet);
        auto content = std::make_unique<SmartCard>("card");
        content->addApplication(std::make_unique<Application>("app", kApplet), false);
        service.setCardContent(std::move(content));
    }
    Application& application() { return *service.getCardObjects()->getApplications().front(); }
    cardemu::FileSystemCard card;
    cardemu::CardStack stack;
    FamilyService service;
};

// Only privacy varies; the object is modifiable, copyable and destroyable, so creation and
// deletion are not held up by its flags.
std::unique_ptr<OpaqueDataObject> dataObject(const Bytes& value, bool priv = false) {
    auto o = std::make_unique<OpaqueDataObject>("data", priv, true, true, true);
    o->setValue(value);
    return o;
}

}  // namespace

TEST(CardServiceObjects, DataObjectsAndCertificatesGetTheFirstFreeFile) {
    ObjectsBench b;
    auto first = dataObject(bytes("01 02 03"));
    auto second = dataObject(bytes("04 05"));
    ASSERT_EQ(b.service.create(first.get(), 0, nullptr), kOk);
    ASSERT_EQ(b.service.create(second.get(), 0, nullptr), kOk);
    // create writes the chosen path back into the caller's object. Numbering starts at 0x3000 and
    // goes up by one.
    EXPECT_EQ(first->getPath().id, 0x3000);
    EXPECT_EQ(second->getPath().id, 0x3001);
    EXPECT_EQ(hex(b.card.content({0x5000, 0x3000})), "01 02 03");
    EXPECT_EQ(hex(b.card.content({0x5000, 0x3001})), "04 05");
    ASSERT_EQ(b.application().getOpaqueDataObjects().size(), 2u);
    EXPECT_EQ(b.application().getOpaqueDataObjects().back()->getValue(), bytes("04 05"));

    // A certificate does not reuse a data object's file.
    auto cert = std::make_unique<X509CertificateObject>(bytes("AA"), "cert", false, true, true, true);
    cert->setValue(bytes("30 03 02 01 01"));
    ASSERT_EQ(b.service.create(cert.get(), 0, nullptr), kOk);
    // Data objects and certificates draw from one range: 0x3000 and 0x3001 are taken, so the
    // certificate gets 0x3002.
    EXPECT_EQ(cert->getPath().id, 0x3002);
    EXPECT_EQ(b.application().getCertificates().size(), 1u);

    // A gap is filled first.
    ASSERT_EQ(b.service.deleteObject(ObjectType::OpaqueData, at(0x3001)), kOk);
    // Deletion has to take away both the file on the card and the entry in the content, since a
    // leftover entry would keep the number occupied.
    EXPECT_FALSE(b.card.exists({0x5000, 0x3001}));
    EXPECT_EQ(b.application().getOpaqueDataObjects().size(), 1u);
    auto third = dataObject(bytes("06"));
    ASSERT_EQ(b.service.create(third.get(), 0, nullptr), kOk);
    // 0x3000 and 0x3002 are still in use here, so the search from the bottom stops at 0x3001
    // instead of going on to 0x3003.
    EXPECT_EQ(third->getPath().id, 0x3001);
}

TEST(CardServiceObjects, FullRangeWritesNothing) {
    ObjectsBench b;
    // Fills 0x3000 to 0x30FE, which is 255 identifiers. 0x30FF is left out because it is the end
    // of the range and not a usable number.
    for (uint16_t id = 0x3000; id < 0x30FF; ++id) {
        auto o = dataObject({});
        o->setPath(at(id));
        // The entries exist in the content alone, with no file on the card. The search for a free
        // number therefore goes by the content.
        b.application().addOpaqueDataObject(std::move(o));
    }
    uint16_t index = 0;
    EXPECT_FALSE(b.service.getFirstFreeDataIndex(index));
    // On failure the index is left one past the last usable number, so a caller must look at the
    // return value before using it.
    EXPECT_EQ(index, 0x30FF);
    auto o = dataObject(bytes("01"));
    EXPECT_EQ(b.service.create(o.get(), 0, nullptr), 0xA0020010u);
    EXPECT_TRUE(b.stack.sent.empty());
    EXPECT_FALSE(b.card.exists({0x5000, 0x30FF}));
}

TEST(CardServiceObjects, AccessConditionsOfTheFiles) {
    // In these rows 0 stands where a public object permits the operation, 2 where a private one
    // does, and 6 where the flag rules it out. The second row is private and not destroyable:
    // read, update and copy give 2, deletion gives 6. The third is public but neither modifiable
    // nor copyable, so update and copy give 6.
    const struct {
        bool priv, modifiable, destroyable, copyable;
        uint8_t read, update, deletion, copy;
    } cases[] = {
        {false, true, true, true, 0, 0, 0, 0},
        {true, true, false, true, 2, 2, 6, 2},
        {false, false, true, false, 0, 6, 0, 6},
    };
    for (const auto& c : cases) {
        ObjectsBench b;
        // The constructor takes copyable before destroyable, the reverse of the order in the
        // table.
        OpaqueDataObject o("data", c.priv, c.modifiable, c.copyable, c.destroyable);
        FileAccessConditions f;
        ASSERT_EQ(b.service.buildFileAccessConditions(&o, f), kOk);
        EXPECT_EQ(f.read.acByte, c.read);
        EXPECT_EQ(f.update.acByte, c.update);
        EXPECT_EQ(f.deletion.acByte, c.deletion);
        EXPECT_EQ(f.copyable.acByte, c.copy);
    }
    // create hands the same conditions to the FCP builder.
    ObjectsBench b;
    auto o = dataObject(bytes("01"), true);
    ASSERT_EQ(b.service.create(o.get(), 0, nullptr), kOk);
    ASSERT_EQ(b.service.conditions.size(), 1u);
    EXPECT_EQ(b.service.conditions[0].read.acByte, 2);
}

TEST(CardServiceObjects, FailedWriteRemovesTheNewFile) {
    ObjectsBench b;
    b.service.failWrites = true;
    auto o = dataObject(bytes("01 02"));
    // The caller gets the status of the write that failed, not that of the clean-up that follows
    // it.
    EXPECT_EQ(b.service.create(o.get(), 0, nullptr), 0xA0020006u);
    EXPECT_FALSE(b.card.exists({0x5000, 0x3000}));
    EXPECT_TRUE(b.application().getOpaqueDataObjects().empty());
}

TEST(CardServiceObjects, KeyIdentifierUsesTheRealExponent) {
    ObjectsBench b;
    // With exponent 3, an identifier computed from an assumed 65537 would have a different digest,
    // so equality below proves that the key's own exponent was used.
    const RsaPair pair = rsaKey(3);
    RsaPublicKeyObject key("public", false, true, true, true);
    key.setPublicModulus(pair.modulus);
    key.setPublicExponent(bytes("03"));
    ASSERT_EQ(b.service.create(&key, 0, nullptr), kOk);
    EXPECT_EQ(hex(key.getId()), hex(pair.spkiSha1));
    // For a key the path holds the key reference from firstKeyIndex and not a file number from the
    // 0x3000 range.
    EXPECT_EQ(key.getPath().id, 5);
    EXPECT_EQ(b.application().getPublicKeys().size(), 1u);

    // A private key's model copy carries no key material.
    RsaPrivateKeyObject priv("private", true, false, false, true);
    priv.setPublicModulus(pair.modulus);
    priv.setPublicExponent(bytes("03"));
    // Pointers to the setters let one loop fill all five CRT components, so the key really has
    // secret parts that the model copy can be seen to lack.
    for (auto set : {&RsaPrivateKeyObject::setPrimeP, &RsaPrivateKeyObject::setPrimeQ,
                     &RsaPrivateKeyObject::setExponentP, &RsaPrivateKeyObject::setExponentQ,
                     &RsaPrivateKeyObject::setCoefficient})
        (priv.*set)(SecretBytes(bytes("01 02")));
    ASSERT_EQ(b.service.create(&priv, 0, nullptr), kOk);
    auto* model = dynamic_cast<RsaPrivateKeyObject*>(b.application().getPrivateKeys().front().get());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->getPublicModulus().empty());
    EXPECT_TRUE(model->getPrimeP().empty());
    // The identifier is kept although the modulus it was derived from is not, so the private key
    // can still be matched with its public key.
    EXPECT_EQ(model->getId(), pair.spkiSha1);
}

TEST(CardServiceObjects, RefusedKeysAndTheirUndo) {
    ObjectsBench b;
    // Missing components or an unknown curve: refused before any card command.
    RsaPublicKeyObject empty("public", false, true, true, true);
    EXPECT_EQ(b.service.create(&empty, 0, nullptr), 0xA002000Au);
    EcPrivateKeyObject unknown("ec", true, false, false, true);
    unknown.setEcParams(bytes("06 03 2A 03 04"));
    EXPECT_EQ(b.service.create(&unknown, 0, nullptr), 0xA002000Au);
    EXPECT_TRUE(b.stack.sent.empty());

    // A failing hook deletes what it may have written and leaves the content alone.
    b.service.keyHook = 0xA0020010;
    RsaPublicKeyObject key("public", false, true, true, true);
    // The components are complete and belong together, so create passes its parameter checks and
    // gets as far as the failing hook.
    key.setPublicModulus(rsaKey(65537).modulus);
    key.setPublicExponent(bytes("01 00 01"));
    EXPECT_EQ(b.service.create(&key, 0, nullptr), 0xA0020010u);
    // Exactly one deletion, for the reference 5 that firstKeyIndex had handed out. The two keys
    // refused earlier left no entry, since nothing had been started for them.
    EXPECT_EQ(b.service.destroyed, std::vector<uint16_t>{5});
    EXPECT_TRUE(b.application().getPublicKeys().empty());

    // The base hooks support no key at all.
    ServiceBench plain;
    RsaPublicKeyObject other("public", false, true, true, true);
    other.setPublicModulus(bytes("C1 01"));
    other.setPublicExponent(bytes("03"));
    // Modulus and exponent are present, so this status comes from the missing key support; the
    // parameter check would have answered 0xA002000A.
    EXPECT_EQ(plain.service.create(&other, 0, nullptr), 0xA0020012u);
}

TEST(CardServiceObjects, UpdateByType) {
    ObjectsBench b;
    RsaPrivateKeyObject priv("private", true, false, false, true);
    // A private key is refused when the second argument is true and accepted when it is false.
    EXPECT_EQ(b.service.update(&priv, true), 0xA0020006u);
    EXPECT_EQ(b.service.update(&priv, false), kOk);
    EXPECT_EQ(b.service.update(nullptr, true), 0xA002000Au);

    // A MiniDriver object is written wrapped.
    b.card.addEf({0x5000}, 0x3000, pattern(16));
    OpaqueDataObject o(at(0x3000), "MiniDriver", "cmapfile", false, true, true, true);
    const Bytes wrapped = chipcore::asn1::FileSystemHelper::toKSPDataValue(bytes("01 02 03"));
    // The file gets the length of the wrapped value, which is longer than the three bytes given to
    // setValue.
    b.card.addEf({0x5000}, 0x3001, pattern(wrapped.size()));
    o.setPath(at(0x3001));
    o.setValue(bytes("01 02 03"));
    ASSERT_EQ(b.service.update(&o, true), kOk);
    // Compares the complete file, so a raw value or a rest of the old pattern would both fail.
    EXPECT_EQ(b.card.content({0x5000, 0x3001}), wrapped);
}

TEST(CardServiceObjects, DeletionByType) {
    ObjectsBench b;
    auto cert = std::make_unique<X509CertificateObject>(bytes("AA"), "cert", false, true, true, true);
    cert->setValue(bytes("30 00"));
    ASSERT_EQ(b.service.create(cert.get(), 0, nullptr), kOk);
    // The type has to fit the object at the path. The refusal must leave the certificate in place,
    // because the next line deletes it.
    EXPECT_EQ(b.service.deleteObject(ObjectType::PublicKey, cert->getPath()), 0xA0020011u);
    ASSERT_EQ(b.service.deleteObject(ObjectType::X509Certificate, cert->getPath()), kOk);
    EXPECT_FALSE(b.card.exists({0x5000, 0x3000}));
    EXPECT_TRUE(b.application().getCertificates().empty());

    // The base card object cannot delete keys: the key stays in the content.
    ServiceBench plain;
    auto content = std::make_unique<SmartCard>("card");
    auto application = std::make_unique<Application>("app", kApplet);
    // Put straight into the content, so the test needs no key creation, which the base service
    // does not support.
    application->addPrivateKey(std::make_unique<RsaPrivateKeyObject>(bytes("01"), at(5), KeyPropertySet(),
                                                                     KeyOperationSet(), "k", true, false, false,
                                                                     true));
    content->addApplication(std::move(application), false);
    plain.service.setCardContent(std::move(content));
    // The content entry may go only after the card has deleted the key; otherwise the content
    // would hide a key that is still there.
    EXPECT_EQ(plain.service.deleteKey(ObjectType::PrivateKey, KeyType::Rsa, at(5)), 0xA0020011u);
    EXPECT_EQ(plain.service.getCardObjects()->getApplications().front()->getPrivateKeys().size(), 1u);
}

TEST(CardServiceObjects, KeyPairGeneration) {
    ObjectsBench b;
    const RsaPair pair = rsaKey(3);
    b.service.modulus = pair.modulus;
    RsaPrivateKeyObject priv("private", true, false, false, true);
    RsaPublicKeyObject pub("public", false, false, false, true);
    // Size and exponent are set on the public object alone. The checks below expect the private
    // object to have taken both over from it.
    pub.setKeySize(1024);
    pub.setPublicExponent(bytes("03"));
    ASSERT_EQ(b.service.generateKeyPair(&priv, &pub, 0, nullptr), kOk);
    EXPECT_EQ(priv.getId(), pair.spkiSha1) << "identifier from the exponent the pair has";
    EXPECT_EQ(pub.getId(), pair.spkiSha1);
    // The modulus comes from the readRsaPublicKey hook after generation; the object had none
    // before the call.
    EXPECT_EQ(pub.getPublicModulus(), pair.modulus);
    EXPECT_EQ(priv.getPublicExponent(), bytes("03"));
    EXPECT_EQ(priv.getKeySize(), 1024u);
    EXPECT_TRUE(priv.isCardGenerated());
    // No directory in the objects' paths: both go under the generic application.
    EXPECT_EQ(priv.getPath().adfList.front(), kApplet);
    EXPECT_EQ(priv.getPath().id, 5);
    EXPECT_EQ(b.application().getPrivateKeys().size(), 1u);
    EXPECT_EQ(b.application().getPublicKeys().size(), 1u);

    // A failure after generation deletes the generated pair and adds nothing.
    ObjectsBench failing;
    // This bench never sets a modulus, so generation itself succeeds and the read-back then
    // answers 0xA0020001.
    RsaPrivateKeyObject priv2("private", true, false, false, true);
    RsaPublicKeyObject pub2("public", false, false, false, true);
    EXPECT_EQ(failing.service.generateKeyPair(&priv2, &pub2, 0, nullptr), 0xA0020001u);
    using D = RecordingCard::Deletion;
    // Each entry is reference, private part, public part: first the public half of key 5 is
    // deleted, then both halves. The order is part of the check.
    EXPECT_EQ(failing.service.card->deletions, (std::vector<D>{{5, false, true}, {5, true, true}}));
    EXPECT_TRUE(failing.application().getPrivateKeys().empty());

    // The base service gives no key reference: nothing happens, and no number is free.
    ServiceBench plain;
    // The same status as for a full range of files: without a key reference there is no place for
    // the pair.
    EXPECT_EQ(plain.service.generateKeyPair(&priv2, &pub2, 0, nullptr), 0xA0020010u);
    EXPECT_TRUE(plain.stack.sent.empty());
}

TEST(CardServiceObjects, SecretKeyGeneration) {
    // Sizes are in bytes. 16 selects two-key and 24 three-key triple DES, 12 fits neither and is
    // refused, and 32 is an AES-256 key. The refused row also checks that the mechanism stays
    // Unavailable.
    const struct {
        KeyType type;
        uint32_t size;
        Status result;
        KeyGenType mechanism;
    } cases[] = {
        {KeyType::Des, 16, kOk, KeyGenType::Des2Key}, {KeyType::Des, 24, kOk, KeyGenType::Des3Key},
        {KeyType::Des, 12, 0xA0020000, KeyGenType::Unavailable}, {KeyType::Aes, 32, kOk, KeyGenType::AesKey},
    };
    for (const auto& c : cases) {
        ObjectsBench b;
        SecretKeyObject key("secret", true, false, false, true);
        key.setKeyType(c.type);
        key.setKeySize(c.size);
        EXPECT_EQ(b.service.generateSecretKey(&key), c.result);
        EXPECT_EQ(key.getKeyGenMechanism(), c.mechanism);
        if (c.result != kOk) continue;
        // A secret key has no public part to hash, so its identifier is two bytes: the key
        // reference 5 and the numeric value of the key type.
        EXPECT_EQ(key.getId(), (Bytes{5, static_cast<uint8_t>(c.type)}));
        EXPECT_EQ(b.application().getSecretKeys().size(), 1u);
    }
}
