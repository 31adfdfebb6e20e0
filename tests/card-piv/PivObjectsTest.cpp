// The PIV description objects (Discovery Object, Key History, PIN and biometric status, PIN
// management, key, data container and binary file lists) and the constant tables: tables of
// cases with exact bytes, the refusals, and encodings written back.
#include <gtest/gtest.h>

#include "chipcore/card/piv/PivElements.h"
#include "chipcore/card/piv/PivProfile.h"
#include "chipcore/card/piv/PivTables.h"
#include "tests/iso7816/HexBytes.h"

using namespace chipcore::piv;
using hexbytes::buffer;
using hexbytes::hex;

TEST(PivObjects, DiscoveryObject) {
    // The two value bytes of 5F2F are read with the high byte first, so 40 10 becomes 0x4010.
    auto d = DiscoveryObjectElement::fromEncoded(buffer("7E 0D 4F 06 A0 00 00 03 08 00 5F 2F 02 40 10"));
    ASSERT_TRUE(d);
    auto info = d->asDiscoveryObject();
    EXPECT_EQ(hex(info->aid), "A0 00 00 03 08 00");
    EXPECT_EQ(info->pinUsagePolicy, 0x4010);
    EXPECT_EQ(d->encodedSize(), 0u);
    auto empty = DiscoveryObjectElement::fromEncoded(buffer("7E 08 4F 04 A0 00 00 03 5F 2F 00"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->pinUsagePolicy, 0);
    // Refused in turn: a policy of one byte, a policy of three bytes, a third child, an object
    // without 5F2F, and empty input.
    for (const char* refused : {"7E 0C 4F 06 A0 00 00 03 08 00 5F 2F 01 40", "7E 0E 4F 06 A0 00 00 03 08 00 5F 2F 03 40 10 00",
                                "7E 10 4F 06 A0 00 00 03 08 00 5F 2F 02 40 10 01 01 00", "7E 04 4F 02 A0 00", ""})
        EXPECT_FALSE(DiscoveryObjectElement::fromEncoded(buffer(refused))) << refused;
}

TEST(PivObjects, KeyHistory) {
    auto k = KeyHistoryElement::fromEncoded(buffer("53 0A C1 01 02 C2 01 00 F3 00 FE 00"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->asKeyHistoryInfo()->keysWithOnCardCerts, 2u);
    EXPECT_EQ(k->asKeyHistoryInfo()->offCardCertUrl, "");
    // encoded() gives only the children; the 53 wrapper of the input is not written back, so a
    // caller who needs the whole object has to add it, as the loop further down does.
    EXPECT_EQ(hex(k->encoded()), "C1 01 02 C2 01 00 F3 00 FE 00");
    // No C2 and an empty C1 read as 0.
    auto counts = KeyHistoryElement::fromEncoded(buffer("53 05 C1 00 F3 01 41"));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->keysWithOnCardCerts, 0);
    EXPECT_EQ(counts->offCardCertUrl, "A");
    // The URL is there only when some retired certificates are off the card.
    auto onCardOnly = KeyHistoryElement::fromEncoded(buffer("53 08 C1 01 02 C2 01 00 FE 00"));
    ASSERT_TRUE(onCardOnly);
    EXPECT_EQ(onCardOnly->asKeyHistoryInfo()->keysWithOnCardCerts, 2u);
    EXPECT_EQ(onCardOnly->asKeyHistoryInfo()->offCardCertUrl, "");
    // Refused in turn: empty input, no C1, C1 twice, and a count of two bytes. C1 is required,
    // while C2 may be missing.
    for (const char* refused : {"", "53 03 C2 01 00", "53 08 C1 01 02 C1 01 02 F3 00", "53 06 C1 02 00 01 F3 00"})
        EXPECT_FALSE(KeyHistoryElement::fromEncoded(buffer(refused))) << refused;
    // URLs of 128 bytes and more get the long form of the length; above 65535 bytes none.
    const struct {
        std::size_t length;
        const char* header;
    } urls[] = {{127, "F3 7F"}, {128, "F3 81 80"}, {300, "F3 82 01 2C"}, {65535, "F3 82 FF FF"}};
    for (const auto& u : urls) {
        KeyHistoryElement e(1, 1, std::string(u.length, 'u'));
        const auto bytes = e.encoded();
        // The two counts take three bytes each, C1 01 01 and C2 01 01. Printed as hex with spaces
        // these 6 bytes fill 18 characters, so the F3 header starts at position 18.
        const std::string header = hex(bytes).substr(18, std::string(u.header).size());
        EXPECT_EQ(header, u.header) << u.length;
        EXPECT_EQ(bytes.size(), e.encodedSize());
        chipcore::core::IntBuffer<uint8_t> wrapped = buffer(u.length < 120 ? "53 81" : "53 82");
        std::vector<uint8_t> all = wrapped.data();
        if (u.length < 120)
            all.push_back(static_cast<uint8_t>(bytes.size()));
        else {
            // The outer length is always given in two bytes here. With a URL of 300 bytes the
            // children come to 312 bytes, which makes the header 53 82 01 38.
            all.push_back(static_cast<uint8_t>(bytes.size() >> 8));
            all.push_back(static_cast<uint8_t>(bytes.size()));
        }
        // A URL of 65535 bytes with its 4-byte header and the 6 bytes of counts already exceeds
        // 65535, more than two length bytes can express. That case checks the encoding and skips
        // the reading back.
        if (bytes.size() <= 0xFFFF) {
            all.insert(all.end(), bytes.ptr(), bytes.ptr() + bytes.size());
            auto back = KeyHistoryElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(all));
            if (bytes.size() < 0xFFFF) {
                ASSERT_TRUE(back) << u.length;
                EXPECT_EQ(back->offCardCertUrl.size(), u.length);
            }
        }
    }
    // One byte over the limit is refused by the constructor, so no element exists whose URL could
    // not be encoded.
    EXPECT_THROW(KeyHistoryElement(0, 0, std::string(65536, 'u')), std::length_error);
}

TEST(PivObjects, PinAndBiometricStatus) {
    auto pin = buffer("7F 72 09 5F 01 01 08 9F 17 01 03 93 01 03");
    auto p = CredentialPinStatus::fromEncoded(pin);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getPinTag(), 0x7F72);
    EXPECT_EQ(p->getRemainingTries(), 3);
    EXPECT_EQ(p->getActivationCode(), 0);
    // Decoding leaves the caller's buffer as it was.
    EXPECT_EQ(hex(pin), "7F 72 09 5F 01 01 08 9F 17 01 03 93 01 03");
    auto bio = buffer("7F 77 0C 5F 01 01 05 9F 17 01 02 93 01 05 42 00");
    auto b = CredentialBioStatus::fromEncoded(bio);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getBioTag(), 0x7F77);
    EXPECT_EQ(b->getBioRefDataLastMatched(), 0xFF);
    // Refused are a lone first tag byte, the outer tag 5F72, and an object without 9F17.
    for (const char* refused : {"7F", "5F 72 09 5F 01 01 08 9F 17 01 03 93 01 03", "7F 72 06 5F 01 01 08 93 01 03"}) {
        auto in = buffer(refused);
        EXPECT_FALSE(CredentialPinStatus::fromEncoded(in)) << refused;
    }
}

TEST(PivObjects, PinManagementRecord) {
    // The older record has 21 bytes: six bytes of PIN settings, two groups of six, and a tail of
    // three.
    auto old = buffer("16 08 08 16 08 08 01 02 03 04 05 06 11 12 13 14 15 16 11 15 9F");
    auto e = ChvManagementInfoElement::fromEncoded(old);
    ASSERT_TRUE(e);
    // Writing always uses the 26-byte layout. The 21 bytes grow by a 00 before the first group of
    // six and by 00 00 11 15 between the two groups, so an older record does not come back byte
    // for byte.
    EXPECT_EQ(hex(e->encoded()), "16 08 08 16 08 08 00 01 02 03 04 05 06 00 00 11 15 11 12 13 14 15 16 11 15 9F");
    auto info = e->asChvManagementInfo();
    ASSERT_TRUE(info);
    // The last byte 9F is 1001 1111 in binary: the low four bits give 0x0F, bits 4 and 7 are set,
    // and bit 6 is clear.
    EXPECT_EQ(info->trailerValue, 0x0F);
    EXPECT_TRUE(info->trailerBit4);
    EXPECT_FALSE(info->trailerBit6);
    EXPECT_TRUE(info->trailerBit7);
    // The first call hands the record over, so a second one finds nothing. Callers have to keep
    // the first result, and encoded() was called before it for that reason.
    EXPECT_FALSE(e->asChvManagementInfo());
    EXPECT_EQ(e->encodedSize(), 0u);
    EXPECT_TRUE(ChvManagementInfoElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(std::vector<uint8_t>(26, 1))));
    // The length alone tells the layouts apart: 26 bytes of any content pass, 25 do not.
    EXPECT_FALSE(ChvManagementInfoElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(std::vector<uint8_t>(25, 1))));
    // PIN format bytes.
    const struct {
        uint8_t b;
        uint8_t min, max;
        int format;
    } formats[] = {{0x96, 6, 16, 1}, {0x86, 6, 16, 5}, {0x26, 6, 8, 0}, {0x70, 0, 8, 1}};
    // In these cases the low four bits give the minimum length, and the top bit chooses a maximum
    // of 16 instead of 8. For 0x96 that is 6 and 16. The three bits between select the format: 1
    // and 7 give format 1, 0 gives 5, and 2 gives 0.
    for (const auto& f : formats) {
        const auto a = pinAttributeFromFormat(f.b, false);
        EXPECT_EQ(a.minSize, f.min) << int(f.b);
        EXPECT_EQ(a.maxSize, f.max) << int(f.b);
        EXPECT_EQ(static_cast<int>(a.format), f.format) << int(f.b);
    }
    // With the second argument true the maximum stays at 8 even though the top bit of 0x96 is set.
    EXPECT_EQ(pinAttributeFromFormat(0x96, true).maxSize, 8);
}

TEST(PivObjects, ContainerLists) {
    // One entry is 12 bytes: key reference, algorithm, container type, two words with the high
    // byte first, a byte for origin and presence, and four access bytes.
    const auto entry = buffer("9C 07 01 08 00 00 10 F1 00 01 FF FF");
    auto current = KeyContainerInfoElement::fromEncoded(entry, 0x240)->asKeyContainerInfoList();
    ASSERT_EQ(current->size(), 1u);
    const KeyContainerInfo& k = current->front();
    EXPECT_EQ(k.keyReference, 0x9C);
    EXPECT_EQ(k.containerType, 1);
    EXPECT_EQ(k.algorithm, 0x07);
    EXPECT_EQ(k.keyClass, 2);
    // F1 carries two values: its lowest bit says that a key is present, and the rest, F0, is the
    // origin.
    EXPECT_TRUE(k.keyPresent);
    EXPECT_EQ(k.keyOrigin, 0xF0);
    EXPECT_EQ(k.word1, 0x0800);
    EXPECT_EQ(k.word2, 0x0010);
    EXPECT_EQ(hex(KeyContainerInfoElement(*current, false).encoded()), "9C 07 01 08 00 00 10 F1 00 01 FF FF");
    // The short form has 7 bytes. It leaves out both words and the origin byte, and has 02 in the
    // place of the algorithm 07.
    EXPECT_EQ(hex(KeyContainerInfoElement(*current, true).encoded()), "9C 02 01 00 01 FF FF");
    // Read with 0x230, the access bytes 00 01 FF FF land in another order: the first goes to index
    // 2, the second to index 1, and index 0 gets FF.
    auto older = KeyContainerInfoElement::fromEncoded(entry, 0x230)->asKeyContainerInfoList();
    EXPECT_EQ(older->front().accessConditions[0].acByte, 0xFF);
    EXPECT_EQ(older->front().accessConditions[2].acByte, 0x00);
    EXPECT_EQ(older->front().accessConditions[1].acByte, 0x01);
    // F0 has its lowest bit clear, so no key is present and the algorithm reads as 0xFF although
    // the entry says 02.
    const auto noKey = buffer("9D 02 29 00 00 00 00 F0 01 01 01 01");
    auto none = KeyContainerInfoElement::fromEncoded(noKey, 0x240)->asKeyContainerInfoList();
    EXPECT_EQ(none->front().algorithm, 0xFF);
    EXPECT_EQ(none->front().keyClass, 2);
    EXPECT_EQ(KeyContainerInfoElement::fromEncoded(noKey, 0x230)->asKeyContainerInfoList()->front().containerType, 3);
    // What counts as a known container type depends on the second argument: 29 is type 3 with
    // 0x230 and unknown with 0x235. An entry of unknown type is skipped and the decoding still
    // succeeds, so the list is empty and the element is not null.
    EXPECT_EQ(KeyContainerInfoElement::fromEncoded(noKey, 0x235)->size(), 0u);
    EXPECT_EQ(KeyContainerInfoElement::fromEncoded(buffer("9D 02 11 00 00 00 00 F0 01 01 01 01"), 0x240)->size(), 0u);
    EXPECT_EQ(KeyContainerInfoElement::fromEncoded(buffer("9D 02 A6 00 00 00 00 F0 01 01 01 01"), 0x230)->size(), 0u);
    // An element made for the short form gives no list.
    EXPECT_FALSE(KeyContainerInfoElement(*current, true).asKeyContainerInfoList());

    auto data = ContainerInfoElement::fromEncoded(buffer("5F C1 05 08 00 00 06 00 06"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->list.front().tag, 0x5FC105u);
    EXPECT_EQ(data->list.front().size, 0x0800u);
    EXPECT_EQ(hex(data->encoded()), "5F C1 05 08 00 00 06 00 06");
    // A file entry has 7 bytes. The file identifier sits in the upper five bits of the first one,
    // so 18 gives 3. FF is read as 0 and therefore written back as 00.
    auto files = BinaryFileInfoElement::fromEncoded(buffer("FF 00 10 00 06 00 06 18 00 08 00 00 00 00"));
    ASSERT_TRUE(files);
    auto list = files->asBinaryFileInfoList();
    EXPECT_EQ(static_cast<unsigned char>(list->front().sfi), 0);
    EXPECT_EQ(static_cast<unsigned char>(list->back().sfi), 3);
    EXPECT_EQ(hex(files->encoded()), "00 00 10 00 06 00 06 18 00 08 00 00 00 00");
    // Empty input is a valid empty list for all three kinds, not a refusal.
    for (std::size_t n : {0u}) {
        const chipcore::core::IntBuffer<uint8_t> empty(n);
        EXPECT_EQ(KeyContainerInfoElement::fromEncoded(empty, 0x240)->size(), 0u);
        EXPECT_TRUE(ContainerInfoElement::fromEncoded(empty)->list.empty());
        EXPECT_TRUE(BinaryFileInfoElement::fromEncoded(empty)->asBinaryFileInfoList()->empty());
    }
    // The input must be a whole number of entries: 8 is no multiple of 7, 13 none of 12, and 11
    // none of 9.
    EXPECT_FALSE(BinaryFileInfoElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(8)));
    EXPECT_FALSE(KeyContainerInfoElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(13), 0x240));
    EXPECT_FALSE(ContainerInfoElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(11)));
}

TEST(PivObjects, AccessCodesAndCredentials) {
    using chipcore::datamodel::AccessCondition;
    using chipcore::datamodel::PasswordCredential;
    using Purpose = chipcore::datamodel::Credential::SecretPurpose;
    chipcore::datamodel::CredentialMap none;
    chipcore::datamodel::CredentialMap m;
    // Both credentials use the reference 0x80, so only the map keys 1 and 6 tell them apart. These
    // keys are the identifiers expected below.
    m[1] = std::make_unique<PasswordCredential>(Purpose::UserPin, 1, 0x80, "PIN", true, defaultPivPinAttribute(false));
    m[6] = std::make_unique<PasswordCredential>(Purpose::SignaturePin, 6, 0x80, "Signature PIN", true,
                                                defaultPivPinAttribute(false));
    // 0xFF is the answer when no credential fits the code. Code 0x20 gives 0 although the map has
    // no entry 0, and code 0x01 is looked up in the empty map.
    const struct {
        uint8_t code;
        bool withPins;
        uint8_t id;
    } cases[] = {{0x18, true, 1}, {0x05, true, 6}, {0x20, true, 0}, {0x07, true, 0xFF}, {0x01, false, 0xFF},
                 {0xFF, true, 0xFF}, {0x06, true, 0xFF}, {0x0A, true, 0xFF}};
    for (const auto& c : cases)
        EXPECT_EQ(authIdFromAc(AccessCondition(c.code, 0, 0), c.withPins ? &m : &none), c.id) << int(c.code);
    EXPECT_TRUE(privateFromCode(0x01));
    EXPECT_FALSE(privateFromCode(0x06));
    EXPECT_FALSE(privateFromCode(0xFF));
    EXPECT_TRUE(updatableFromCode(0x00));
    EXPECT_FALSE(updatableFromCode(0x21));
    EXPECT_TRUE(updatableFromCode(0x01));
    EXPECT_FALSE(updatableFromCode(0x06));
}

TEST(PivObjects, Tables) {
    // There are two more names than slots, so a name in pivKeyMap does not mean that the key can
    // hold a certificate.
    EXPECT_EQ(pivKeyMap.size(), 40u);
    EXPECT_EQ(keySlotAvailable.size(), 38u);
    EXPECT_EQ(pivKeyCertificateAssociationMap.size(), 38u);
    EXPECT_EQ(pivContainerMap.size(), 52u);
    EXPECT_EQ(pivKeyMap.at(0x11), "Full Signature Key 1");
    EXPECT_EQ(keyName(0x1B), "Unknown Key");
    // 0 means that the key has no certificate container. Check for it before a lookup, as
    // pivContainerMap.at throws on an unknown identifier.
    for (uint8_t r : {0x1B, 0x04, 0x9B}) EXPECT_EQ(getContainerIDFromKeyId(r), 0) << int(r);
    // The retired slots run from 0x82 to 0x95, so 0x95 is number 20. Its tag follows the same
    // count: 0x5FC10D + 19 = 0x5FC120.
    const ContainerInfo& retired = pivContainerMap.at(getContainerIDFromKeyId(0x95));
    EXPECT_EQ(getContainerIDFromKeyId(0x95), 0x1014);
    EXPECT_EQ(retired.name, "Retired X.509 Certificate for Key Management 20");
    EXPECT_EQ(retired.tag, 0x5FC120);
    EXPECT_EQ(retired.oid, "2.16.840.1.101.3.7.2.16.20");
    const ContainerInfo& full = pivContainerMap.at(getContainerIDFromKeyId(0x19));
    EXPECT_EQ(full.name, "X.509 Certificate for Full Signature 9");
    EXPECT_EQ(full.tag, 0xC9);
    EXPECT_EQ(full.oid, "1.3.6.1.4.1.64999.7.2.16.14");
    EXPECT_EQ(getContainerIDFromTag(0x7E), 0x6050);
    EXPECT_EQ(getContainerIDFromTag(0x5F4E), 0x5F4E);
    EXPECT_EQ(pivContainerMap.begin()->first, 0x00C1);
    EXPECT_EQ(pivContainerMap.rbegin()->first, 0xDB00);
    EXPECT_FALSE(isCertificateDataObject(0x1017));
    EXPECT_TRUE(isCertificateDataObject(0x5F4E));
    EXPECT_EQ(keySlotAvailable.front(), 0x9A);
    // The order of the slots matters as well as their presence: 0x9A comes first, and the retired
    // slots precede the full signature slots.
    const auto at = [](uint8_t r) { return std::find(keySlotAvailable.begin(), keySlotAvailable.end(), r); };
    EXPECT_LT(at(0x95), at(0x10));
    EXPECT_LT(at(0x10), at(0x1A));
    // The tables agree: every slot has a name and a certificate container, containers are
    // distinct certificate entries, and tags are unique.
    std::set<uint16_t> containers;
    for (uint8_t r : keySlotAvailable) {
        EXPECT_TRUE(pivKeyMap.count(r)) << int(r);
        const uint16_t c = getContainerIDFromKeyId(r);
        EXPECT_TRUE(isCertificateDataObject(c)) << int(r);
        containers.insert(c);
    }
    // 38 different containers for 38 slots also prove that no slot is listed twice.
    EXPECT_EQ(containers.size(), 38u);
    std::set<int32_t> tags;
    for (const auto& [id, info] : pivContainerMap) tags.insert(info.tag);
    EXPECT_EQ(tags.size(), pivContainerMap.size());
    EXPECT_EQ(certificateAvailableForNistProfile.size(), 24u);
    // A container missing from the map makes at() throw, so this loop also checks that the
    // profile's list names known containers only.
    for (uint16_t c : dataObjectsAvailableForNistProfile) EXPECT_EQ(pivContainerMap.at(c).isDataObject, 1);
    EXPECT_EQ(hex(PIV_DEFAULT_AID), "A0 00 00 03 08 00 00 10 00 01 00");
    EXPECT_EQ(hex(EBADGE_DEFAULT_AID), "A0 00 00 09 5E 53 54 4F 52 01 01");
}
