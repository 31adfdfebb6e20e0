#include "chipcore/core/PinFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "chipcore/core/Pin.h"

using chipcore::core::IntBuffer;
using chipcore::core::Pin;
using chipcore::core::PinFormat;
using chipcore::core::PinPolicy;
using Bytes = std::vector<uint8_t>;

namespace {

IntBuffer<uint8_t> pin(const std::string& s) {
    return IntBuffer<uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

PinPolicy policy(uint32_t format, uint8_t reserved, bool caseSensitive = true) {
    PinPolicy p;
    p.format = format;
    p.minSize = 4;
    p.maxSize = 12;
    p.reservedSize = reserved;
    p.caseSensitive = caseSensitive;
    return p;
}

constexpr uint8_t F = 0xFF;

}  // namespace

TEST(PinFormatTest, Blocks) {
    struct Case {
        const char* pin;
        uint32_t format;
        uint8_t reserved;
        bool caseSensitive;
        Bytes block;
    };
    const Case cases[] = {
        {"1234", 0x00, 8, true, {'1', '2', '3', '4', F, F, F, F}},
        {"abcd", 0x00, 6, false, {'A', 'B', 'C', 'D', F, F}},
        {"abcd", 0x00, 6, true, {'a', 'b', 'c', 'd', F, F}},
        {"123456789", 0x00, 8, true, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}},  // the block grows
        {"1234", 0x10, 8, true, {'1', '2', '3', '4', F, F, F, F}},
        {"12345678", 0x10, 8, true, {'1', '2', '3', '4', '5', '6', '7', '8'}},
        {"ab", 0x10, 3, false, {'A', 'B', F}},
        {"12345", 0x20, 8, true, {0x12, 0x34, 0x5F, F, F, F, F, F}},
        {"1234", 0x20, 0, true, {0x12, 0x34, F, F}},
        {"0", 0x20, 0, true, {0x0F}},
        // ISO 9564-1 format 2: control nibble 2, length nibble, digits, F fill.
        {"1234", 0x30, 8, true, {0x24, 0x12, 0x34, F, F, F, F, F}},
        {"12345", 0x30, 8, true, {0x25, 0x12, 0x34, 0x5F, F, F, F, F}},
        {"123456789012", 0x30, 8, true, {0x2C, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, F, F, F, F, F}},
        {"7", 0x30, 2, true, {0x21, 0x7F}},
        {"123456789012345",
         0x30,
         8,
         true,
         {0x2F, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x5F, F, F, F, F, F, F}},
    };
    for (const auto& c : cases) {
        Bytes out{0xAA};
        EXPECT_TRUE(PinFormat::encode(pin(c.pin), out, policy(c.format, c.reserved, c.caseSensitive)))
            << c.pin << " format " << c.format;
        EXPECT_EQ(out, c.block) << c.pin << " format " << c.format;
    }
}

TEST(PinFormatTest, RefusedPinsLeaveTheOutputAlone) {
    struct Case {
        const char* pin;
        uint32_t format;
        uint8_t reserved;
    };
    const Case cases[] = {
        {"", 0x00, 8},
        {"", 0x20, 8},
        {"1234", 0x40, 8},
        {"1234", 0x01, 8},
        {"123456789", 0x10, 8},  // longer than the fixed field
        {"1", 0x10, 0},
        {"12a4", 0x20, 8},  // BCD takes digits only
        {"12 4", 0x30, 8},
        {"1234:", 0x20, 8},
        {"1234567890123456", 0x30, 8},  // 16 digits do not fit the length nibble
        {"7", 0x30, 1},                 // no room for the control byte and the digit
        {"7", 0x30, 0},
    };
    for (const auto& c : cases) {
        Bytes out{1, 2, 3};
        EXPECT_FALSE(PinFormat::encode(pin(c.pin), out, policy(c.format, c.reserved)))
            << c.pin << " " << c.format;
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
}

TEST(PinTest, PrintableCharactersOnly) {
    EXPECT_TRUE(Pin::isValid(Bytes{}));
    EXPECT_TRUE(Pin::isValid(Bytes{' ', 'a', '~', '0'}));
    EXPECT_FALSE(Pin::isValid(Bytes{'1', '\t', '2'}));
    EXPECT_FALSE(Pin::isValid(Bytes{'1', 0x7F}));
    EXPECT_FALSE(Pin::isValid(Bytes{0xC3, 0xA9}));
    const uint8_t p[] = {'1', '2', 0};
    EXPECT_TRUE(Pin::isValid(p, 2));
    EXPECT_FALSE(Pin::isValid(p, 3));
    EXPECT_FALSE(Pin::isValidChar(0x1F));
    EXPECT_TRUE(Pin::isValidChar(0x20));
}
