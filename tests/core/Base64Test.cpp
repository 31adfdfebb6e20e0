#include "chipcore/core/Base64.h"

#include <gtest/gtest.h>

#include <string>

#include "chipcore/core/Guid.h"

using chipcore::core::Base64;
using chipcore::core::Guid;

TEST(Base64Test, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(Base64::encode(plain), text);
        EXPECT_EQ(Base64::decode(text), plain);
        const std::vector<uint8_t> bytes(plain.begin(), plain.end());
        const std::vector<uint8_t> chars(text.begin(), text.end());
        EXPECT_EQ(Base64::encode(bytes), chars);
        EXPECT_EQ(Base64::decode(chars), bytes);
    }
}

TEST(Base64Test, AllByteValuesRoundTrip) {
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    const std::string text = Base64::encode(all.data(), all.size());
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(text.substr(336), "/P3+/w==");
    EXPECT_EQ(Base64::decode(std::vector<uint8_t>(text.begin(), text.end())), all);
}

TEST(Base64Test, DecodingStopsSilentlyAtTheFirstForeignCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v Zm9v", "foo"}, {"Zm9vYg", "foob"},    {"Zm9vYmE", "fooba"}, {"Z", ""},
        {"=Zm9v", ""},        {"Zm9v\nZm9v", "foo"}, {"Zm-9v", "f"},       {"Zm9vYg==Zm9v", "foob"},
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(Base64::decode(text), plain) << text;
    EXPECT_TRUE(Base64::encode(std::vector<uint8_t>{}).empty());
}

TEST(Base64Test, ToByteBufferDecodes) {
    EXPECT_EQ(chipcore::core::toByteBuffer(std::string("AQID"), true).data(),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(chipcore::core::toByteBuffer(std::string(), false).empty());
}

TEST(GuidTest, CreatedGuidsAreCanonicalAndDistinct) {
    const Guid a = Guid::create();
    const Guid b = Guid::create();
    const std::string t = a.toString();
    ASSERT_EQ(t.size(), 38u);
    EXPECT_EQ(t.front(), '{');
    EXPECT_EQ(t.back(), '}');
    for (std::size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(t[i], '-') << i;
    EXPECT_EQ(t[15], '4');  // random UUID, version 4
    EXPECT_NE(t, b.toString());
    EXPECT_TRUE(a.isValid());
}

TEST(GuidTest, FromHexString) {
    const Guid g = Guid::createFromHexString("00112233445566778899AABBCCDDEEFF");
    ASSERT_TRUE(g.isValid());
    EXPECT_EQ(g.bytes()[0], 0x00);
    EXPECT_EQ(g.bytes()[15], 0xFF);
    std::string t = g.toString();
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(t, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_TRUE(Guid::createFromHexString("00112233445566778899aabbccddeeff").isValid());

    const std::string bad[] = {
        "00112233445566778899AABBCCDDEEF",    // 31 digits
        "00112233445566778899AABBCCDDEEFF0",  // 33 digits
        "00112233445566778899AABBCCDDEEFG",   // not hex
        std::string("0011223344556677\0"
                    "899AABBCCDDEEFF",
                    32),
        "",
    };
    for (const auto& s : bad) {
        const Guid x = Guid::createFromHexString(s);
        EXPECT_FALSE(x.isValid()) << s;
        EXPECT_EQ(x.toString(), "");
        for (int i = 0; i < 16; ++i) EXPECT_EQ(x.bytes()[i], 0);
    }
}
