// The frame of the exported functions: names of results, the exception guard and the dumps.
#include <gtest/gtest.h>

#include <stdexcept>

#include "chipcore/core/Process.h"
#include "core/TempDir.h"
#include "pkcs11/p11function/P11Frame.h"

namespace corvex::pkcs11::p11 {
namespace {

using chipcore::test::TempDir;

// Known codes give their constant's name. Others are printed as eight hex digits with leading
// zeros, so 0x12345 becomes 0x00012345. CKR_VENDOR_DEFINED itself has a name, but a code above it
// may not.
TEST(FrameTest, ReturnValueNames) {
    EXPECT_EQ(returnValueName(CKR_OK), "CKR_OK");
    EXPECT_EQ(returnValueName(CKR_BUFFER_TOO_SMALL), "CKR_BUFFER_TOO_SMALL");
    EXPECT_EQ(returnValueName(CKR_PIN_ALREADY_EXIST), "CKR_PIN_ALREADY_EXIST");
    EXPECT_EQ(returnValueName(CKR_VENDOR_DEFINED), "CKR_VENDOR_DEFINED");
    EXPECT_EQ(returnValueName(0x12345), "Unknown Error (0x00012345)");
    EXPECT_EQ(returnValueName(0xD1580001UL), "Unknown Error (0xD1580001)");
}

TEST(FrameTest, ExceptionsBecomeGeneralErrors) {
    TempDir dir;
    libraryLoad();
    // guarded reports through the global logger, so one has to be in place before the first throw.
    gLogger = std::make_unique<chipcore::core::Logger>(dir.path().c_str(), "frame", 4);
    EXPECT_EQ(guarded([]() -> CK_RV { throw std::runtime_error("no such card"); }), CKR_GENERAL_ERROR);
    // An int is not a std::exception and has no message, so this reaches the log as the unknown
    // error checked below.
    EXPECT_EQ(guarded([]() -> CK_RV { throw 5; }), CKR_GENERAL_ERROR);
    // A result that is returned normally must pass through unchanged.
    EXPECT_EQ(guarded([] { return CKR_PIN_INCORRECT; }), CKR_PIN_INCORRECT);
    // The logger is destroyed before its file is read back.
    gLogger.reset();
    char name[64];
    // Rebuilds the logger's file name from the program name and the process id in eight hex
    // digits; it has to follow the logger's own pattern.
    std::snprintf(name, sizeof(name), "%s_%08x.log", chipcore::core::Process::getExeName().c_str(),
                  static_cast<unsigned>(chipcore::core::Process::getProcessId()));
    const std::string log = TempDir::read(dir.file(name));
    EXPECT_NE(log.find("Error: no such card\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown error\r\n"), std::string::npos) << log;
}

TEST(FrameTest, DumpsNeverShowSecrets) {
    CK_BYTE value[] = {0x01, 0x02};
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        bool shown;
    };
    const Case cases[] = {
        {CKA_VALUE, false},          {CKA_PRIVATE_EXPONENT, false}, {CKA_PRIME_1, false},
        {CKA_COEFFICIENT, false},    {0xD1580012UL, false},         {0xD1580013UL, false},
        {0xD15807D1UL, false},       {0xD15807F4UL, false},         {CKA_LABEL, true},
        {CKA_MODULUS, true},         {0xD15807F5UL, true},          {0xD1580011UL, true},
    };
    for (const Case& c : cases) {
        const CK_ATTRIBUTE a{c.type, value, sizeof(value)};
        // A hidden value may be rendered as anything but its hex digits. The vendor types come in
        // neighbouring pairs to fix the borders: 0xD1580011 is shown and 0xD1580012 is not,
        // 0xD15807F4 is not and 0xD15807F5 is.
        EXPECT_EQ(attributeValueText(a) == "0102", c.shown) << std::hex << c.type;
    }
    const CK_ATTRIBUTE none{CKA_LABEL, nullptr, 5};
    // The null pointer decides; the length of 5 is not followed.
    EXPECT_EQ(attributeValueText(none), "null");
}

}  // namespace
}  // namespace corvex::pkcs11::p11
