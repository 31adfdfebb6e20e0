/*
 * Checks the helpers that copy, merge, index and release attribute templates. Copies own their
 * value buffers, so the tests hand the results to cleanTemplate, in its list, array and map forms.
 * The inputs come from objtest::Tmpl and are left to it. Special lengths, null pointers and
 * repeated types are where the helpers differ from a plain copy.
 */
#include <gtest/gtest.h>

#include "ObjectTestUtil.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

using namespace corvex::pkcs11;

namespace {

// Attribute values carry no terminator, so the length decides where the text ends. A null value
// reads as empty text.
std::string valueOf(const CK_ATTRIBUTE& a) {
    return a.pValue ? std::string(static_cast<char*>(a.pValue), a.ulValueLen) : std::string();
}

}  // namespace

TEST(TemplateHelpers, CharBufferKeepsPadding) {
    unsigned char field[32];
    std::memset(field, ' ', sizeof(field));
    std::memcpy(field, "Token", 5);
    const auto text = charBufferToString(field, 32);
    EXPECT_EQ(text.size(), 32u);
    // Nothing is trimmed: 5 letters and 27 blanks make up the 32.
    EXPECT_EQ(text, "Token" + std::string(27, ' '));
    EXPECT_EQ(charBufferToString(nullptr, 32), "");
}

TEST(TemplateHelpers, CopiesFollowTheValueCopyRule) {
    // The first call of the two-call protocol: no buffers, only lengths.
    char five[5] = {'a', 'b', 'c', 'd', 'e'};
    objtest::Tmpl t;
    // One record for each case of the copy rule: null pointer, unavailable length, zero length,
    // one byte over the limit, and an ordinary value. Only the last gets a buffer.
    t.record(CKA_LABEL, nullptr, 5)
        .record(CKA_ID, five, CK_UNAVAILABLE_INFORMATION)
        .record(CKA_VALUE, five, 0)
        .record(CKA_SUBJECT, five, kMaxAttributeValueLength + 1)
        .record(CKA_APPLICATION, five, 5);
    auto copy = fromTemplate(t.data(), t.count());
    ASSERT_EQ(copy.size(), 5u);
    EXPECT_EQ(copy[0].pValue, nullptr);
    EXPECT_EQ(copy[0].ulValueLen, 5u);
    // The copy must drop the caller's pointer here, or cleanTemplate would later release memory it
    // does not own.
    EXPECT_EQ(copy[1].pValue, nullptr);
    EXPECT_EQ(copy[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(copy[2].pValue, nullptr);
    EXPECT_EQ(copy[3].pValue, nullptr);
    EXPECT_NE(copy[4].pValue, five);
    EXPECT_EQ(valueOf(copy[4]), "abcde");
    cleanTemplate(copy);
    // Records without a value keep their lengths; released values read 0.
    EXPECT_EQ(copy[0].ulValueLen, 5u);
    EXPECT_EQ(copy[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(copy[4].pValue, nullptr);
    EXPECT_EQ(copy[4].ulValueLen, 0u);
    cleanTemplate(copy);  // a second call finds nothing to release

    auto* array = toTemplate(std::vector<CK_ATTRIBUTE>{t.vector()[4]});
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(valueOf(array[0]), "abcde");
    cleanTemplate(array, 1);
    // An empty list gives no array at all, so there is nothing to release.
    EXPECT_EQ(toTemplate({}), nullptr);
}

TEST(TemplateHelpers, MergeLetsTheFirstListWin) {
    objtest::Tmpl first, second;
    first.text(CKA_LABEL, "A").boolean(CKA_TOKEN, true).text(CKA_LABEL, "A2");
    second.text(CKA_LABEL, "B").text(CKA_ID, "x").text(CKA_ID, "y");
    // A, the token flag and A2 are taken over as they stand. B is dropped because a label is
    // present, x is added, and y is dropped because x came first: 3 + 1 = 4.
    auto merged = merge(first.vector(), second.vector());
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].type, CKA_LABEL);
    EXPECT_EQ(valueOf(merged[0]), "A");
    EXPECT_EQ(merged[1].type, CKA_TOKEN);
    EXPECT_EQ(valueOf(merged[2]), "A2");  // duplicates of the first list stay
    EXPECT_EQ(merged[3].type, CKA_ID);
    EXPECT_EQ(valueOf(merged[3]), "x");
    cleanTemplate(merged);

    CK_ULONG count = 99;
    // The count is an output only; the 99 must be overwritten even when the result is null.
    EXPECT_EQ(merge(nullptr, 0, nullptr, 0, count), nullptr);
    EXPECT_EQ(count, 0u);
    auto* array = merge(first.data(), first.count(), second.data(), second.count(), count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(valueOf(array[3]), "x");
    cleanTemplate(array, count);
}

TEST(TemplateHelpers, MapKeepsTheFirstOfEachType) {
    objtest::Tmpl t;
    t.text(CKA_ID, "x").text(CKA_LABEL, "A").text(CKA_ID, "y");
    auto map = mapFromTemplate(t.data(), t.count());
    ASSERT_EQ(map.size(), 2u);
    // The map is ordered by type number, so CKA_LABEL (0x003) comes before CKA_ID (0x102) although
    // the template names the identifier first.
    EXPECT_EQ(map.begin()->first, CKA_LABEL);
    EXPECT_EQ(valueOf(map[CKA_ID]), "x");
    cleanTemplate(map);
    EXPECT_TRUE(mapFromTemplate(nullptr, 3).empty());

    // Only the type is compared: the record has no value, yet it counts as present beside the
    // label A.
    EXPECT_TRUE(isAlreadyExist(t.vector(), CK_ATTRIBUTE{CKA_LABEL, nullptr, 0}));
    EXPECT_FALSE(isAlreadyExist({}, CK_ATTRIBUTE{CKA_LABEL, nullptr, 0}));
}
