#include "chipcore/core/Conversions.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace chipcore::core;

namespace {

using Bytes = std::vector<uint8_t>;

std::string str(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

TEST(ConversionsTest, HexParsingTakesPairsAndCountsForeignCharactersAsFF) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"", {}},
        {"0a0B", {0x0A, 0x0B}},
        {"ABC", {0xAB, 0x0C}},
        {"G0", {0xF0}},
        {"0G", {0xFF}},
        {"0x", {0xFF}},  // no prefix handling: 'x' is a foreign digit
        {"1 2", {0x0F, 0x02}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexStringToBytes(c.text), c.bytes) << c.text;
        EXPECT_EQ(stringToBytes(c.text, std::string(c.text).size()), c.bytes) << c.text;
        EXPECT_EQ(toByteBuffer(std::string(c.text)).data(), c.bytes) << c.text;
    }
    EXPECT_EQ(hexInt('f'), 0x0F);
    EXPECT_EQ(hexInt('g'), 0xFF);
}

TEST(ConversionsTest, HexFormatting) {
    const Bytes b{0x01, 0xAB};
    EXPECT_EQ(hexToString(b, ':'), "01:AB");
    EXPECT_EQ(hexToString(b, 0), "01AB");
    EXPECT_EQ(hexToString(Bytes{}, ':'), "");
    const uint8_t d[] = {0x0A, 0xFF};
    EXPECT_EQ(toString(d, 2, false), "0aff");
    EXPECT_EQ(toString(d, 2, true), "0AFF");
    EXPECT_EQ(toString(d, 0, true), "");
    EXPECT_EQ(toHexString(IntBuffer<uint8_t>(d, 2)), "0AFF");
    EXPECT_EQ(toHex(std::string("  0x1F")), 0x1F);
    EXPECT_EQ(toHex(std::wstring(L"-ffz")), -0xFF);
    EXPECT_EQ(toHex(std::string("zz")), 0);
}

TEST(ConversionsTest, NumbersAsText) {
    EXPECT_EQ(toString(-17), "-17");
    EXPECT_EQ(toString(42u, 4), "0042");
    EXPECT_EQ(toString(42u, 11), "00000000042");
    EXPECT_EQ(toString(4294967295u, 3), "295");
    EXPECT_EQ(toString(42u, 0), "");
    EXPECT_EQ(toString(42u, -1), "");
    EXPECT_THROW(toString(42u, 12), std::out_of_range);
}

TEST(ConversionsTest, ByteVectorHelpers) {
    Bytes v{0, 0, 1, 0};
    removeLeadingZeros(v);
    EXPECT_EQ(v, (Bytes{1, 0}));
    Bytes z{0, 0};
    removeLeadingZeros(z);
    EXPECT_TRUE(z.empty());
    EXPECT_EQ(padLeft(Bytes{1, 2}, 4, 0), (Bytes{0, 0, 1, 2}));
    EXPECT_EQ(padLeft(Bytes{1, 2}, 1, 0), (Bytes{1, 2}));
    EXPECT_EQ(stringToBytes(std::string("a\0b", 3)), (Bytes{'a', 0, 'b'}));
    EXPECT_EQ(bytesToString(Bytes{'h', 'i'}), "hi");
    std::string s;
    EXPECT_EQ(stringAsArray(&s), nullptr);
    s = "x";
    EXPECT_EQ(stringAsArray(&s), s.data());
}

TEST(ConversionsTest, GenerateDataComesFromTheSecureSource) {
    EXPECT_TRUE(generateData(0).empty());
    std::set<Bytes> seen;
    for (int i = 0; i < 8; ++i) {
        const Bytes r = generateData(32);
        ASSERT_EQ(r.size(), 32u);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 8u);
    // A large request is filled completely, not only the first chunk.
    const Bytes big = generateData(1 << 20);
    std::size_t zeros = 0;
    for (uint8_t b : Bytes(big.end() - 4096, big.end())) zeros += b == 0;
    EXPECT_LT(zeros, 64u);
}

TEST(ConversionsTest, Utf8AndWideText) {
    EXPECT_EQ(toWString(str({0xE9})), L"\u00E9");
    EXPECT_EQ(toString(std::wstring(L"a\u00E9")), "a?");
    EXPECT_EQ(utf8_to_wstring(str({0xC3, 0xA9})), L"\u00E9");
    EXPECT_EQ(utf8_to_wstring(str({0xF0, 0x9F, 0x98, 0x80})), std::wstring(1, wchar_t(0x1F600)));
    EXPECT_EQ(wstring_to_utf8(std::wstring(1, wchar_t(0x1F600))), str({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(wstring_to_utf8(L"\u20AC"), str({0xE2, 0x82, 0xAC}));
    EXPECT_EQ(stringToBytes(std::wstring(L"\u00E9")), (Bytes{0xC3, 0xA9}));

    // Invalid UTF-8 widens byte by byte instead.
    const std::string invalid[] = {
        str({0xE9}),                    // lone lead byte
        str({0xC0, 0xAF}),              // over-long '/'
        str({0xED, 0xA0, 0x80}),        // encoded surrogate
        str({0xF4, 0x90, 0x80, 0x80}),  // above U+10FFFF
        str({0xE2, 0x82}),              // cut short
        str({0x80}),                    // stray continuation
    };
    for (const auto& s : invalid) {
        EXPECT_EQ(utf8_to_wstring(s), toWString(s));
        try {
            utf8_to_utf16(s);
            ADD_FAILURE() << "no error";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "wstring_convert: from_bytes error");
        }
    }

    // Values that have no UTF-8 form.
    const std::wstring bad[] = {std::wstring(L"a") + wchar_t(0xD800), std::wstring(L"a") + wchar_t(0x110000),
                                std::wstring(L"a") + wchar_t(-1)};
    for (const auto& w : bad) {
        EXPECT_EQ(wstring_to_utf8(w), "a?");
        EXPECT_THROW(stringToBytes(w), std::range_error);
    }
}

TEST(ConversionsTest, Utf16CodeUnits) {
    EXPECT_EQ(utf8_to_utf16(""), L"");
    EXPECT_EQ(utf8_to_utf16("A\xC3\xA9"), L"A\u00E9");
    const std::wstring pair = utf8_to_utf16(str({0xF0, 0x9F, 0x98, 0x80}));
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0], 0xD83D);
    EXPECT_EQ(pair[1], 0xDE00);
    const std::wstring top = utf8_to_utf16(str({0xF4, 0x8F, 0xBF, 0xBF}));
    EXPECT_EQ(top, (std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}));
}

TEST(ConversionsTest, Latin1) {
    struct Case {
        std::string utf8;
        std::string latin1;
    };
    const Case cases[] = {
        {str({0xC3, 0xA9}), str({0xE9})},
        {str({0xC2, 0xA0, 'x'}), str({0xA0, 'x'})},
        {"plain", "plain"},
        {str({'a', 0xC3}), "a"},        // lead byte cut off at the end
        {str({0xE2, 0x82, 0xAC}), ""},  // euro sign is not Latin-1
        {str({0xC6, 0x80}), ""},        // U+0180 is not Latin-1
        {str({0xC7, 0xBF}), ""},        // U+01FF is not Latin-1
        {str({0xC0, 0x80}), ""},        // over-long form
        {str({'a', 0xC3, 'b'}), ""},    // lead byte without continuation
        {str({0xA9}), ""},              // stray continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_to_latin1(c.utf8), c.latin1) << hexToString(stringToBytes(c.utf8));
    EXPECT_EQ(latin1_to_utf8(str({0xE9})), str({0xC3, 0xA9}));
    EXPECT_EQ(latin1_to_utf8(str({'a', 0x80, 0xFF})), str({'a', 0xC2, 0x80, 0xC3, 0xBF}));
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(utf8_to_latin1(latin1_to_utf8(all)), all);
}

TEST(ConversionsTest, TrimReplaceCase) {
    std::string t = "  a b  ";
    trimSpace(t);
    EXPECT_EQ(t, "a b");
    t = "\ta\t";
    trimSpace(t);
    EXPECT_EQ(t, "\ta\t");
    t = "   ";
    trimSpace(t);
    EXPECT_EQ(t, "");
    std::wstring w = L" x ";
    trimSpace(w);
    EXPECT_EQ(w, L"x");

    struct Case {
        std::string text, pattern, replacement, result;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, {"private private", "private", "public", "public public"},
        {"ab", "b", "xb", "axb"},     {"abab", "", "x", "abab"},
        {"aaaa", "aa", "b", "bb"},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        replace(s, c.pattern, c.replacement);
        EXPECT_EQ(s, c.result) << c.text;
    }
    std::wstring ws = L"a-b-c";
    replace(ws, L"-", L"--");
    EXPECT_EQ(ws, L"a--b--c");

    EXPECT_EQ(toUpper("abc1\xE9"), "ABC1\xE9");
    EXPECT_EQ(toLower("ABC"), "abc");
    EXPECT_TRUE(icasecmp(std::string("abc"), std::string("ABC")));
    EXPECT_FALSE(icasecmp(std::string("abc"), std::string("abcd")));
    EXPECT_TRUE(icasecmp(std::wstring(L"abc"), std::wstring(L"AbC")));
    EXPECT_EQ(removeChar("a-b-c", '-'), "abc");
    EXPECT_EQ(padLeft(std::string("7"), 3, '0'), "007");
    EXPECT_EQ(padRight(std::string("ab"), 4, ' '), "ab  ");
    EXPECT_EQ(padRight(std::string("abcde"), 4, ' '), "abcde");
}

TEST(ConversionsTest, ContainsTakesThePartFirst) {
    EXPECT_TRUE(contains("", "abc"));
    EXPECT_TRUE(contains("abc", ""));
    EXPECT_TRUE(contains("bc", "abc"));
    EXPECT_FALSE(contains("abc", "bc"));
    EXPECT_EQ(indexOf("abcabc", "ca"), 2);
    EXPECT_EQ(indexOf("abc", "x"), -1);
    EXPECT_EQ(indexOf("abc", ""), 0);
}

TEST(ConversionsTest, WildcardMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"ACME Reader 0", "*Reader*", true},
        {"ACME Reader 0", "ACME*", true},
        {"ACME Reader 0", "*Reader", false},
        {"ACME Reader 0", "*Reader ?", true},
        {"ACME", "ACM?", true},
        {"ACM", "ACM?", false},
        {"A", "A**", false},
        {"AB", "A**", true},
        {"A", "A*", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"acme", "ACME", false},
        {"abcbd", "a*bd", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.match) << c.text << " / " << c.pattern;
    // Many stars over a long name that almost matches: trying each run of every star took
    // exponential time.
    std::string stars;
    for (int i = 0; i < 30; ++i) stars += "*a";
    EXPECT_FALSE(wildcardMatch(std::string(200, 'a'), stars + "*b"));
    EXPECT_TRUE(wildcardMatch(std::string(200, 'a') + "b", stars + "*b"));
}

TEST(ConversionsTest, UriEscaping) {
    const std::string in = "a b/\xC3\xA9";
    EXPECT_EQ(toUriString(in), "a%20b%2F%C3%A9");
    EXPECT_EQ(fromUriString("a%20b%2F%C3%A9"), in);
    EXPECT_EQ(toUriString("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(fromUriString("a+b%4"), "a+b");
    EXPECT_EQ(fromUriString("%4G"), str({0xFF}));
    EXPECT_EQ(fromUriString("%G4"), str({0xF4}));
    EXPECT_EQ(fromUriString("%4%41"), "A");  // '%' restarts an unfinished escape
}

TEST(ConversionsTest, FormatGrowsAndFailsAtOnceOnAnError) {
    EXPECT_EQ(format("%s-%04d", "ab", 7), "ab-0007");
    const std::string longText(5000, 'x');
    const std::string out = format(std::string("[%s]"), longText.c_str());
    EXPECT_EQ(out, "[" + longText + "]");
    // A wide character without a narrow form makes vsnprintf fail: this is
    // reported at once instead of growing the buffer.
    EXPECT_THROW(format("%ls", L"\u20AC"), std::length_error);

    EXPECT_EQ(format(L"%ls=%d", L"n", 5), L"n=5");
    const std::wstring longWide(5000, L'y');
    EXPECT_EQ(format(L"%ls!", longWide.c_str()), longWide + L"!");
    // A persistent formatter error (a byte without a wide form) ends.
    EXPECT_THROW(format(L"%s", "\xE9"), std::length_error);
    va_list none{};
    EXPECT_EQ(formatV(nullptr, none), L"");
}
