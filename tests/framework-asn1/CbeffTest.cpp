// Smart-card biometric information and header templates.
#include <functional>

#include "Asn1TestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-iso19785/src/cbeff-smartcard-bido.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

using namespace asn1test;
using namespace chipcore::cbeff_smartcard;

namespace {

// Compared with rfind(kSource, 0), which matches at position 0 or not at all. The path has no
// extension, so whatever follows it in the reported file name is left open.
const char* const kSource = "framework-asn1/framework-asn1-iso19785/src/cbeff-smartcard-bido";

// Header template content: type 08, subtype 00, format owner 0101, format type 0007.
const char* const kHeaderContent = "81 01 08 82 01 00 87 02 01 01 88 02 00 07";

// The input holds context tags 0, 3 and 1 in that order, and the encoder has to sort them. The
// outer length 0x16 is 3 + 3 + 16 = 22 octets, where the 16 are A1 0E plus the 14 octets of
// kHeaderContent.
TEST(Cbeff, InformationTemplateIsWrittenInTagOrder) {
    const Bytes in = hex(std::string("7F 60 16 80 01 10 83 01 81 A1 0E ") + kHeaderContent);
    BiometricInformationTemplate bit;
    EXPECT_EQ(chipcore::asn1rt::safeBDec(bit, in), in.size());
    const BiometricHeaderTemplate& bht = bit.biometricHeaderTemplate;
    ASSERT_NE(bht.bdbBiometricType, nullptr);
    ASSERT_NE(bht.bdbBiometricSubType, nullptr);
    EXPECT_EQ(toHex(bytes(*bht.bdbBiometricType)), "08");
    EXPECT_EQ(toHex(bytes(*bht.bdbBiometricSubType)), "00");
    // A new header template starts with this component set, so null here shows that decoding drops
    // the initial value when the input has no 80 element.
    EXPECT_EQ(bht.patronHeaderVersion, nullptr);
    ASSERT_NE(bit.referenceDataQualifier, nullptr);
    EXPECT_EQ(toHex(bytes(*bit.referenceDataQualifier)), "81");
    EXPECT_EQ(toHex(encode(bit)), std::string("7F 60 16 80 01 10 A1 0E ") + kHeaderContent + " 83 01 81");

    // Every component: application class first, then context, by tag number.
    const Bytes all = hex(std::string("7F 60 20 83 01 81 A1 0E ") + kHeaderContent +
                          " 80 01 10 7F 2E 03 81 01 AA 53 02 01 02");
    // Application tags 53 (number 19) and 7F 2E (number 46) stand last in the input but must come
    // out first, followed by context tags 0, 1 and 3. The length stays 0x20, as sorting changes no
    // element.
    BiometricInformationTemplate full;
    decode(full, all);
    EXPECT_EQ(toHex(encode(full)), std::string("7F 60 20 53 02 01 02 7F 2E 03 81 01 AA 80 01 10 A1 0E ") +
                                       kHeaderContent + " 83 01 81");
}

TEST(Cbeff, HeaderTemplateElementsInAnyOrder) {
    BiometricHeaderTemplate reversed;
    // The tags arrive as 88, 87, 81 and leave as 81, 87, 88 with the same 11 content octets.
    decode(reversed, hex("31 0B 88 02 00 07 87 02 01 01 81 01 08"));
    EXPECT_EQ(toHex(encode(reversed)), "31 0B 81 01 08 87 02 01 01 88 02 00 07");

    // A constructed [1] element is an OCTET STRING in either form.
    BiometricHeaderTemplate cons;
    // A1 03 wraps one segment, 04 01 08, so the value is the segment's content 08 and not the
    // three octets 04 01 08.
    decode(cons, hex("31 0D A1 03 04 01 08 87 02 01 01 88 02 00 07"));
    EXPECT_EQ(toHex(bytes(*cons.bdbBiometricType)), "08");

    // An element that comes twice: the later value remains.
    BiometricHeaderTemplate twice;
    decode(twice, hex("31 08 87 02 01 01 87 02 01 02"));
    EXPECT_EQ(toHex(bytes(twice.bdbFormatOwner)), "01 02");
    BiometricHeaderTemplate optionalTwice;
    // The same rule for a component held through a pointer: 81 arrives with 08 and then with 09,
    // and 09 is what the pointer leads to afterwards.
    decode(optionalTwice, hex("31 0C 81 01 08 81 01 09 87 01 01 88 01 02"));
    EXPECT_EQ(toHex(bytes(*optionalTwice.bdbBiometricType)), "09");
}

TEST(Cbeff, PatronHeaderVersionDefault) {
    BiometricHeaderTemplate fresh;
    // The constructor supplies an empty value, and being present is enough for it to be written:
    // 80 00 appears. Clear() resets the pointer to null, so those two octets go and the SET length
    // falls from 6 to 4. The two mandatory components are still written, with length 0.
    ASSERT_NE(fresh.patronHeaderVersion, nullptr);
    EXPECT_EQ(fresh.patronHeaderVersion->Len(), 0u);
    EXPECT_EQ(toHex(encode(fresh)), "31 06 80 00 87 00 88 00");
    fresh.Clear();
    EXPECT_EQ(fresh.patronHeaderVersion, nullptr);
    EXPECT_EQ(toHex(encode(fresh)), "31 04 87 00 88 00");
}

TEST(Cbeff, ReferenceDataIsAnExternal) {
    const Bytes in = hex(std::string("7F 60 16 A1 0E ") + kHeaderContent + " 7F 2E 03 81 01 AA");
    BiometricInformationTemplate bit;
    decode(bit, in);
    ASSERT_NE(bit.bdbReferenceData, nullptr);
    ASSERT_NE(bit.bdbReferenceData->encoding, nullptr);
    // Tag 81 inside the 7F 2E element selects the octet-aligned alternative. The choice is checked
    // before the next line follows the pointer that belongs to it.
    EXPECT_EQ(bit.bdbReferenceData->encoding->choiceId, SNACC::EXTERNALChoice::octet_alignedCid);
    EXPECT_EQ(toHex(bytes(*bit.bdbReferenceData->encoding->octet_aligned)), "AA");
    EXPECT_EQ(toHex(encode(bit)), std::string("7F 60 16 7F 2E 03 81 01 AA A1 0E ") + kHeaderContent);
}

TEST(Cbeff, DecodeErrors) {
    // Both lambdas take the same argument, so one table can mix the two types. Each call decodes
    // into a new object, so nothing is carried over from an earlier case.
    auto bht = [](const Bytes& b) {
        BiometricHeaderTemplate v;
        decode(v, b);
    };
    auto bit = [](const Bytes& b) {
        BiometricInformationTemplate v;
        decode(v, b);
    };
    // The function column tells two levels apart. A wrong outer tag, such as 30 00 or 7F 61 00, is
    // reported by BDec, while an unknown tag or a missing component inside a correct outer tag is
    // reported by BDecContent. In the first row the ten octets hold 80, 81 and 88, so the
    // mandatory 87 is what is missing.
    const struct {
        std::string in;
        std::function<void(const Bytes&)> dec;
        bool invalidTag;
        // Holds the type name within the message when invalidTag is true, and the complete message
        // otherwise.
        const char* what;
        const char* function;
    } cases[] = {
        {"31 0A 80 01 01 81 01 08 88 02 00 07", bht, false, "non-optional SET element missing",
         "BiometricHeaderTemplate::BDecContent"},
        {"31 00", bht, false, "non-optional SET element missing", "BiometricHeaderTemplate::BDecContent"},
        {"30 00", bht, true, "BiometricHeaderTemplate", "BiometricHeaderTemplate::BDec"},
        {"31 03 89 01 00", bht, true, "BiometricHeaderTemplate", "BiometricHeaderTemplate::BDecContent"},
        {"7F 60 03 80 01 10", bit, false, "non-optional SET element missing",
         "BiometricInformationTemplate::BDecContent"},
        {"7F 60 00", bit, false, "non-optional SET element missing",
         "BiometricInformationTemplate::BDecContent"},
        {std::string("7F 60 13 84 01 00 A1 0E ") + kHeaderContent, bit, true, "BiometricInformationTemplate",
         "BiometricInformationTemplate::BDecContent"},
        // The header template inside is only accepted constructed.
        {"7F 60 05 81 03 87 01 00", bit, true, "BiometricInformationTemplate",
         "BiometricInformationTemplate::BDecContent"},
        {"7F 61 00", bit, true, "BiometricInformationTemplate", "BiometricInformationTemplate::BDec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Failure f = failure([&] { c.dec(hex(c.in)); });
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(f.invalidTag, c.invalidTag);
        if (c.invalidTag) {
            // Tag errors carry code 6003 and other decode errors 6005. The tag message has further
            // text around the type name, so it is searched instead of compared.
            EXPECT_EQ(f.code, 6003);
            EXPECT_NE(f.what.find(std::string("is invalid for type ") + c.what), std::string::npos) << f.what;
        } else {
            EXPECT_EQ(f.code, 6005);
            EXPECT_EQ(f.what, c.what);
        }
        EXPECT_EQ(f.function, c.function);
        EXPECT_EQ(f.file.rfind(kSource, 0), 0u) << f.file;
    }
}

TEST(Cbeff, LongXmlWithPlaceholders) {
    BiometricHeaderTemplate bht;
    decode(bht, hex(std::string("31 0E ") + kHeaderContent));
    // With a title, the title becomes the element name and the type name moves into the typeName
    // attribute. Without one, as for bit below, the type name is the element name and the
    // attribute is left out.
    const std::string titled = xml(bht, "header");
    EXPECT_EQ(titled.rfind("<header typeName=\"BiometricHeaderTemplate\" type=\"SET\">\n", 0), 0u) << titled;
    EXPECT_NE(titled.find("<patronHeaderVersion -- void2 -- />\n"), std::string::npos) << titled;
    EXPECT_NE(titled.find("<bdbCreationDate -- void2 -- />\n"), std::string::npos);
    EXPECT_EQ(titled.find("<bdbBiometricType -- void2"), std::string::npos);
    // Ten characters are the nine of </header> and the line break.
    EXPECT_EQ(titled.substr(titled.size() - 10), "</header>\n");
    BiometricInformationTemplate bit;
    EXPECT_EQ(xml(bit).rfind("<BiometricInformationTemplate type=\"SET\">\n", 0), 0u) << xml(bit);
    EXPECT_NE(xml(bit).find("<bdbReferenceData -- void2 -- />"), std::string::npos);
    EXPECT_EQ(printed(bht).rfind("{ -- SET --\n", 0), 0u);
}

}  // namespace

TEST(Cbeff, CreatorInConstructedForm) {
    // [4] UTF8String as OCTET STRING segments, definite and indefinite, then the element after it.
    for (const char* creator : {"A4 04 04 02 41 42", "A4 80 04 01 41 0C 01 42 00 00", "84 02 41 42"}) {
        SCOPED_TRACE(creator);
        BiometricHeaderTemplate bht;
        const Bytes content = hex(std::string(creator) + " 87 02 01 01 88 02 00 07");
        // One length octet is enough because the longest content here is 10 + 8 = 18 octets. From
        // 128 on, BER needs the long form and this line would build a wrong header.
        Bytes in = {0x31, static_cast<std::uint8_t>(content.size())};
        in.insert(in.end(), content.begin(), content.end());
        // A return value equal to the input size shows that the end-of-contents octets of the
        // indefinite form were consumed too.
        EXPECT_EQ(chipcore::asn1rt::safeBDec(bht, in), in.size());
        ASSERT_NE(bht.birCreator, nullptr);
        EXPECT_EQ(static_cast<const std::wstring&>(*bht.birCreator), L"AB");
        EXPECT_EQ(toHex(bytes(bht.bdbFormatOwner)), "01 01");
        // All three inputs lead to the same primitive 84 02 41 42, so the segmentation is not
        // kept.
        EXPECT_EQ(toHex(encode(bht)), "31 0C 84 02 41 42 87 02 01 01 88 02 00 07");
    }
    // Decoded directly, a segment length past the element is refused instead of read on.
    BiometricHeaderTemplate bht;
    // A4 has 3 content octets, 04 04 41, but its segment claims 4. The missing octets could be
    // taken from the elements behind it, as the buffer goes on. The plain decode is used because
    // safeBDec would stop at the structure check, before the decoder's own check is reached.
    EXPECT_TRUE(failure([&] { decode(bht, hex("31 0B A4 03 04 04 41 42 87 02 01 01 88")); }).thrown);
}
