/*
 * Pins down the byte layout and the editing rules of the biometric templates by passing literal
 * hex strings to the static decoders and comparing the encoders' output with literal hex strings.
 * One template has two encodings: a 7F60 information template that describes the biometric, and a
 * 7F2E data template that carries its sample. A 7F61 group holds a count and a list of the 7F60
 * kind, and hands out reference qualifiers as templates are added and removed. Decoders answer bad
 * input with a null pointer, so a result that should exist is asserted before it is used.
 */
#include <gtest/gtest.h>

#include "HexBytes.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"

using namespace chipcore::iso7816;
using hexbytes::buffer;
using hexbytes::hex;

namespace {

// The caller supplies the memory, so bitEncodedSize sizes the vector before bitEncoded writes
// through the raw pointer. The result here is 22 bytes: tag and length take 3, the qualifier
// object 3, and A1 with its 14 bytes of content 16.
std::string bit(const BiometricDataTemplate& t) {
    std::vector<uint8_t> out(t.bitEncodedSize());
    EXPECT_EQ(t.bitEncoded(out.data()), 22u);
    return hex(out);
}

CompactMinutiaInfo minutia(uint8_t a, uint8_t b, uint8_t c) {
    return CompactMinutiaInfo{{a, b, c}};
}

}  // namespace

TEST(BiometricDataTemplate, InformationTemplateHeader) {
    const BiometricDataTemplate t(2, FingerPosition::RightPointer, FormatOwner::Iso,
                                  FormatType::CompactMinutiae, BiometricType::Fingerprint, 0, 0);
    // Length 13 is 19 in decimal: 3 for the 83 object and 16 for A1. The right pointer goes out as
    // 09, and with both parameters 0 there is no B1 object.
    EXPECT_EQ(bit(t), "7F 60 13 83 01 02 A1 0E 81 01 08 82 01 09 87 02 01 01 88 02 00 05");
    const BiometricDataTemplate defaults(FingerPosition::LeftThumb);
    // The short constructor leaves the qualifier at 0, which is still written as an 83 object, and
    // gives the same type, owner and format as the arguments spelled out above.
    EXPECT_EQ(bit(defaults), "7F 60 13 83 01 00 A1 0E 81 01 08 82 01 06 87 02 01 01 88 02 00 05");
}

TEST(BiometricDataTemplate, VerificationData) {
    const BiometricDataTemplate two({minutia(1, 2, 3), minutia(4, 5, 6)}, FingerPosition::RightThumb,
                                    FingerImpressionType::LiveScanPlain);
    // Minutiae go under tag 81 with three bytes each, so two of them make 81 06 and the wrapper's
    // length is 08.
    EXPECT_EQ(hex(two.encoded()), "7F 2E 08 81 06 01 02 03 04 05 06");
    const BiometricDataTemplate none(FingerPosition::RightThumb);
    // An empty template still writes its 81 object, with length 0.
    EXPECT_EQ(hex(none.encoded()), "7F 2E 02 81 00");
    EXPECT_TRUE(none.empty());

    const BiometricDataTemplate face(buffer("AA BB"), FingerPosition::None, BiometricType::Face);
    // A face sample is raw data under 5F2E instead of 81. The two-byte tag, one length byte and
    // two data bytes give the outer length 05.
    EXPECT_EQ(hex(face.encoded()), "7F 2E 05 5F 2E 02 AA BB");

    // Lengths take the long forms when they must.
    const BiometricDataTemplate iris(chipcore::core::IntBuffer<uint8_t>(200), FingerPosition::None,
                                     BiometricType::Iris);
    const auto encoded = iris.encoded();
    // 200 data bytes need the length 81 C8. Inner tag and length add 4, so the wrapper's 204 bytes
    // need the long form too, 81 CC. The size is asserted first because the next line reads eight
    // bytes through the pointer.
    ASSERT_EQ(encoded.size(), iris.encodedSize());
    EXPECT_EQ(hex(encoded.ptr(), 8), "7F 2E 81 CC 5F 2E 81 C8");
}

TEST(BiometricDataTemplate, InputData) {
    const auto face =
        BiometricDataTemplate::fromInputData(buffer("7F 2E 05 5F 2E 02 AA BB"), BiometricType::Face);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(hex(face->getData()), "AA BB");
    // Input that opens with 7F2E and is long enough counts as wrapped. What is inside must then be
    // a 5F2E object; 01 02 03 is not, so the input is refused and not kept as a raw sample.
    EXPECT_EQ(BiometricDataTemplate::fromInputData(buffer("7F 2E 03 01 02 03"), BiometricType::Face),
              nullptr);
    // The cast makes an enum value that the decoder does not accept, so even plain bytes give
    // nothing.
    EXPECT_EQ(BiometricDataTemplate::fromInputData(buffer("01 02 03"), static_cast<BiometricType>(4)),
              nullptr);
    const auto raw = BiometricDataTemplate::fromInputData(buffer("7F 2E"), BiometricType::Iris);
    ASSERT_NE(raw, nullptr);  // too short to be wrapped: kept as it is
    EXPECT_EQ(hex(raw->getData()), "7F 2E");

    const auto finger =
        BiometricDataTemplate::fromInputData(buffer("01 02 03 04 05 06"), BiometricType::Fingerprint);
    ASSERT_NE(finger, nullptr);
    // Bare fingerprint bytes are split into threes, so six make two minutiae. They are held as
    // minutiae, which is why getData stays empty.
    EXPECT_EQ(finger->getMinutiae().size(), 2u);
    EXPECT_TRUE(finger->getData().empty());
    EXPECT_EQ(finger->getFormatOwner(), FormatOwner::Iso);
    // A sample that is not whole minutiae is refused rather than cut.
    EXPECT_EQ(BiometricDataTemplate::fromInputData(buffer("01 02 03 04"), BiometricType::Fingerprint),
              nullptr);

    BiometricDataTemplate copy = *finger;
    // With false, the bytes are overwritten with zeros but the number of minutiae stays, so the
    // encoding keeps its 81 06 and carries six zeros. With true, the elements go as well.
    copy.secureErase(false);
    EXPECT_EQ(copy.getMinutiae().size(), 2u);
    EXPECT_EQ(hex(copy.encoded()), "7F 2E 08 81 06 00 00 00 00 00 00");
    EXPECT_EQ(finger->getMinutiae().front().bytes[0], 1);  // the copy shares nothing
    copy.secureErase(true);
    EXPECT_TRUE(copy.empty());
}

TEST(BiometricDataTemplate, GenericForm) {
    // The flag tells what the buffer starts with: false means the whole object with its 7F60 tag
    // and length, true the value alone. Length 1D is 29: 3 for 83, 22 for A1 and 4 for the 5F2E
    // sample, which may stand beside the header.
    const auto full =
        BiometricDataTemplate::fromEncoded(buffer("7F 60 1D 83 01 03 A1 14 81 01 08 82 01 0A 87 02 01 01 88 "
                                                  "02 00 05 B1 04 81 02 12 34 5F 2E 01 77"),
                                           false);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getReferenceQualifier(), 3);
    EXPECT_EQ(full->getBiometricType(), BiometricType::Fingerprint);
    EXPECT_EQ(full->getFingerPosition(), FingerPosition::LeftPointer);
    EXPECT_EQ(full->getFormatOwner(), FormatOwner::Iso);
    EXPECT_EQ(full->getFormatType(), FormatType::CompactMinutiae);
    // B1 without its 82 does not parse: both parameters stay 0.
    EXPECT_EQ(full->getParameterHigh(), 0u);
    EXPECT_EQ(hex(full->getReferenceData()), "77");

    // Starts directly at A1, as the flag true requires. B1 now has its 82 after the 81, so it
    // parses, and the bytes 12 34 become the high and the low parameter.
    const auto value =
        BiometricDataTemplate::fromEncoded(buffer("A1 17 81 01 08 82 01 09 87 02 01 01 88 02 00 05 B1 07 81 "
                                                  "02 12 34 82 01 00 7F 2E 01 66 5F 2E 01 77"),
                                           true);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getReferenceQualifier(), 0);  // no 83
    EXPECT_EQ(value->getParameterHigh(), 0x12u);
    EXPECT_EQ(value->getParameterLow(), 0x34u);
    EXPECT_EQ(hex(value->getReferenceData()), "66");  // 7F2E before 5F2E

    // The lengths in these strings add up, so each one is refused for the reason beside it and not
    // as truncated input. A new case should keep to that.
    const char* rejected[] = {
        "7F 60 0F 83 01 03 A1 0A 81 01 08 82 01 0A 87 02 01 01",                       // header without 88
        "7F 60 03 83 01 03",                                                           // no header
        "7F 61 13 83 01 02 A1 0E 81 01 08 82 01 09 87 02 01 01 88 02 00 05",           // other tag
        "7F 60 16 83 01 02 A1 0E 81 01 08 82 01 09 87 02 01 01 88 02 00 05 99 01 00",  // unknown child
    };
    for (const char* r : rejected)
        EXPECT_EQ(BiometricDataTemplate::fromEncoded(buffer(r), false), nullptr) << r;
}

TEST(BiometricDataTemplate, IasForm) {
    // This form numbers the fingers differently: 07 is the left pointer here, 0A in the generic
    // form. It also reads B1 without an 82, so 81 02 AB CD is enough to set both parameters.
    const auto left = BiometricDataTemplate::fromIasEncodedData(
        buffer("7F 60 19 83 01 05 A1 14 81 01 08 82 01 07 87 02 01 01 88 02 00 05 B1 04 81 02 AB CD"));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->getFingerPosition(), FingerPosition::LeftPointer);
    EXPECT_EQ(left->getReferenceQualifier(), 5);
    EXPECT_EQ(left->getParameterHigh(), 0xABu);
    EXPECT_EQ(left->getParameterLow(), 0xCDu);

    const auto unknown = BiometricDataTemplate::fromIasEncodedData(
        buffer("7F 60 17 83 01 05 A1 12 81 01 08 82 01 0B 87 02 01 01 88 02 00 05 B1 02 81 00"));
    ASSERT_NE(unknown, nullptr);
    // Code 0B is one past the ten finger codes. It maps to no finger but does not make the
    // decoding fail.
    EXPECT_EQ(unknown->getFingerPosition(), FingerPosition::None);
    EXPECT_EQ(unknown->getParameterHigh(), 0u);  // B1 shorter than four bytes

    // The qualifier and B1 are mandatory here.
    EXPECT_EQ(BiometricDataTemplate::fromIasEncodedData(
                  buffer("7F 60 14 A1 12 81 01 08 82 01 07 87 02 01 01 88 02 00 05 B1 02 81 00")),
              nullptr);
    // These are the very bytes that bitEncoded writes for the right pointer in the first test.
    // They have no B1, so this decoder does not take them.
    EXPECT_EQ(BiometricDataTemplate::fromIasEncodedData(
                  buffer("7F 60 13 83 01 02 A1 0E 81 01 08 82 01 09 87 02 01 01 88 02 00 05")),
              nullptr);
}

TEST(BiometricDataTemplate, FingerCodes) {
    // In the first ten pairs the position is four times the finger, counted from the thumb as 1,
    // plus 1 for the right hand or 2 for the left. Left hand codes start at 6: position 14 is 3 *
    // 4 + 2, the left middle finger, code 3 + 5 = 8. Values that fit neither hand or have no
    // finger give 0.
    const std::pair<int, int> table[] = {{5, 1},  {9, 2},  {13, 3},  {17, 4}, {21, 5}, {6, 6}, {10, 7},
                                         {14, 8}, {18, 9}, {22, 10}, {7, 0},  {0, 0},  {1, 0}};
    for (const auto& [position, code] : table)
        EXPECT_EQ(BiometricDataTemplate::subtypesAsIso19794(static_cast<FingerPosition>(position)), code)
            << position;
}

TEST(BiometricInfoTemplateGroup, DecodeCountsAndLimits) {
    // The two differ in qualifier, so the qualifier of the first element shows which child was
    // kept.
    const std::string bitA = "7F 60 13 83 01 01 A1 0E 81 01 08 82 01 09 87 02 01 01 88 02 00 05";
    const std::string bitB = "7F 60 13 83 01 03 A1 0E 81 01 08 82 01 0A 87 02 01 01 88 02 00 05";
    // Has a qualifier but no A1 header, so it is a proper TLV object that does not decode as a
    // template.
    const std::string broken = "7F 60 03 83 01 07";

    // The count says 3, two children are there.
    auto group = BiometricInfoTemplateGroup::fromEncoded(buffer("7F 61 2F 02 01 03 " + bitA + " " + bitB));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getTemplates().size(), 2u);
    EXPECT_EQ(group->getTemplates().front().getReferenceQualifier(), 1);

    // A child that does not decode is skipped; children beyond the count are ignored.
    group = BiometricInfoTemplateGroup::fromEncoded(
        buffer("7F 61 34 02 01 02 " + broken + " " + bitA + " " + bitB));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getTemplates().size(), 1u);
    EXPECT_EQ(group->getTemplates().front().getReferenceQualifier(), 1);

    std::string fourteen;
    for (int i = 0; i < 14; ++i) fourteen += " " + bitA;
    // 3 bytes for the count object and 14 templates of 22 bytes make 311, or 0x137. That needs the
    // two-byte length form, so the head reads 7F 61 82 01 37 02 01 0E.
    const std::size_t inner = 3 + 14 * 22;
    char head[32];
    std::snprintf(head, sizeof head, "7F 61 82 %02zX %02zX 02 01 0E", inner >> 8, inner & 0xFF);
    EXPECT_EQ(BiometricInfoTemplateGroup::fromEncoded(buffer(head + fourteen)), nullptr);
    // A missing count is refused, whereas a count of 0 is what an empty group writes.
    EXPECT_EQ(BiometricInfoTemplateGroup::fromEncoded(buffer("7F 61 00")), nullptr);  // no count
}

TEST(BiometricInfoTemplateGroup, EditAndEncode) {
    // Qualifiers 1 and 3 leave a gap, which the next added template has to fill with 2.
    std::list<BiometricDataTemplate> templates;
    templates.emplace_back(1, FingerPosition::RightThumb, FormatOwner::Iso, FormatType::CompactMinutiae,
                           BiometricType::Fingerprint, 0, 0);
    templates.emplace_back(3, FingerPosition::LeftThumb, FormatOwner::Iso, FormatType::CompactMinutiae,
                           BiometricType::Fingerprint, 0, 0);
    BiometricInfoTemplateGroup group(std::move(templates));

    BiometricDataTemplate* added =
        group.addBioInfo(BiometricType::Fingerprint, FingerPosition::RightPointer, false);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->getReferenceQualifier(), 2);
    EXPECT_EQ(group.getTemplates().size(), 3u);
    // The pointer from addBioInfo is the one the lookup finds, so it refers to the group's own
    // element and must not be deleted by the caller.
    EXPECT_EQ(group.getBioInfo(BiometricType::Fingerprint, FingerPosition::RightPointer), added);

    BiometricInfoTemplateGroup replaced;
    replaced.addBioInfo(BiometricType::Fingerprint, FingerPosition::RightThumb, false);
    replaced.addBioInfo(BiometricType::Fingerprint, FingerPosition::LeftThumb, false);
    replaced.removeBioInfo(BiometricType::Fingerprint,
                           FingerPosition::RightThumb);  // qualifier 1 is free again
    replaced.addBioInfo(BiometricType::Fingerprint, FingerPosition::RightThumb, false);
    added = replaced.addBioInfo(BiometricType::Face, FingerPosition::None, true);
    ASSERT_EQ(replaced.getTemplates().size(), 1u);
    // The thumbs hold 1 and 2 at this point, so the next number is 3. Had the freed 1 not been
    // used again, the re-added right thumb would hold 3 and the face would get 4.
    EXPECT_EQ(added->getReferenceQualifier(), 3);  // computed before the group was emptied
    EXPECT_EQ(added->getFormatOwner(), FormatOwner::Vendor);
    EXPECT_EQ(added->getFormatType(), FormatType::VendorImage);
    // The bad type is refused before the replace flag takes effect, so the face template is still
    // there afterwards.
    EXPECT_EQ(replaced.addBioInfo(static_cast<BiometricType>(4), FingerPosition::None, true), nullptr);
    EXPECT_EQ(replaced.getTemplates().size(), 1u);

    EXPECT_TRUE(group.removeBioInfo(BiometricType::Fingerprint, FingerPosition::LeftThumb));
    EXPECT_FALSE(group.removeBioInfo(BiometricType::Fingerprint, FingerPosition::LeftThumb));
    // Type and position must both fit: the right thumb is in the group, but as a fingerprint.
    EXPECT_EQ(group.getBioInfo(BiometricType::Face, FingerPosition::RightThumb), nullptr);

    const auto encoded = group.encoded();
    EXPECT_EQ(encoded.size(), group.encodedSize());
    // Count and length follow from what is left in the list: two templates, and 3 + 2 * 22 = 47,
    // or 2F.
    EXPECT_EQ(hex(encoded),
              "7F 61 2F 02 01 02 "
              "7F 60 13 83 01 01 A1 0E 81 01 08 82 01 05 87 02 01 01 88 02 00 05 "
              "7F 60 13 83 01 02 A1 0E 81 01 08 82 01 09 87 02 01 01 88 02 00 05");
    // What it writes, it reads back.
    const auto again = BiometricInfoTemplateGroup::fromEncoded(encoded);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(hex(again->encoded()), hex(encoded));
    EXPECT_EQ(hex(BiometricInfoTemplateGroup().encoded()), "7F 61 03 02 01 00");
}
