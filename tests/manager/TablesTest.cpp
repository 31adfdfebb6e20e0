// The pure tables of the manager: return-value names, text helpers, credential values and the
// PIN policy.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "manager/PinPolicy.h"
#include "manager/ReturnValueNames.h"
#include "manager/Secret.h"
#include "manager/TextHelpers.h"
#include "pkcs11/include/pkcs11.h"
#include "tests/manager/ManagerTestSupport.h"

namespace corvex::manager {
namespace {

// Every PKCS#11 2.20 return value, named by the header's own macros: the table and the header
// must agree on every value and spelling.
#define RV(name) \
    { name, L## #name }
// Checks the manager's pure functions against tables of input and expected output, without a token
// or a module. The return-value tests compare convertPkcs11Err with names taken from the PKCS#11
// header; the text and credential tests cover conversion, padding and refusal of bad input. The
// policy tests build a PinPolicy from a byte record or from an XML file, validate PINs against it,
// and merge a file policy into a card policy. Expected validation results are sums of bits, so one
// PIN can break several rules at once.
struct NamedRv {
    unsigned long rv;
    const wchar_t* name;
};
// RV uses its argument twice: once as the value it expands to and once turned into text before
// expansion, so RV(CKR_OK) becomes 0 with the name CKR_OK. A name the header lacks does not
// compile.
const NamedRv kStandard[] = {
    RV(CKR_OK),
    RV(CKR_CANCEL),
    RV(CKR_HOST_MEMORY),
    RV(CKR_SLOT_ID_INVALID),
    RV(CKR_GENERAL_ERROR),
    RV(CKR_FUNCTION_FAILED),
    RV(CKR_ARGUMENTS_BAD),
    RV(CKR_NO_EVENT),
    RV(CKR_NEED_TO_CREATE_THREADS),
    RV(CKR_CANT_LOCK),
    RV(CKR_ATTRIBUTE_READ_ONLY),
    RV(CKR_ATTRIBUTE_SENSITIVE),
    RV(CKR_ATTRIBUTE_TYPE_INVALID),
    RV(CKR_ATTRIBUTE_VALUE_INVALID),
    RV(CKR_DATA_INVALID),
    RV(CKR_DATA_LEN_RANGE),
    RV(CKR_DEVICE_ERROR),
    RV(CKR_DEVICE_MEMORY),
    RV(CKR_DEVICE_REMOVED),
    RV(CKR_ENCRYPTED_DATA_INVALID),
    RV(CKR_ENCRYPTED_DATA_LEN_RANGE),
    RV(CKR_FUNCTION_CANCELED),
    RV(CKR_FUNCTION_NOT_PARALLEL),
    RV(CKR_FUNCTION_NOT_SUPPORTED),
    RV(CKR_KEY_HANDLE_INVALID),
    RV(CKR_KEY_SIZE_RANGE),
    RV(CKR_KEY_TYPE_INCONSISTENT),
    RV(CKR_KEY_NOT_NEEDED),
    RV(CKR_KEY_CHANGED),
    RV(CKR_KEY_NEEDED),
    RV(CKR_KEY_INDIGESTIBLE),
    RV(CKR_KEY_FUNCTION_NOT_PERMITTED),
    RV(CKR_KEY_NOT_WRAPPABLE),
    RV(CKR_KEY_UNEXTRACTABLE),
    RV(CKR_MECHANISM_INVALID),
    RV(CKR_MECHANISM_PARAM_INVALID),
    RV(CKR_OBJECT_HANDLE_INVALID),
    RV(CKR_OPERATION_ACTIVE),
    RV(CKR_OPERATION_NOT_INITIALIZED),
    RV(CKR_PIN_INCORRECT),
    RV(CKR_PIN_INVALID),
    RV(CKR_PIN_LEN_RANGE),
    RV(CKR_PIN_EXPIRED),
    RV(CKR_PIN_LOCKED),
    RV(CKR_SESSION_CLOSED),
    RV(CKR_SESSION_COUNT),
    RV(CKR_SESSION_HANDLE_INVALID),
    RV(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    RV(CKR_SESSION_READ_ONLY),
    RV(CKR_SESSION_EXISTS),
    RV(CKR_SESSION_READ_ONLY_EXISTS),
    RV(CKR_SESSION_READ_WRITE_SO_EXISTS),
    RV(CKR_SIGNATURE_INVALID),
    RV(CKR_SIGNATURE_LEN_RANGE),
    RV(CKR_TEMPLATE_INCOMPLETE),
    RV(CKR_TEMPLATE_INCONSISTENT),
    RV(CKR_TOKEN_NOT_PRESENT),
    RV(CKR_TOKEN_NOT_RECOGNIZED),
    RV(CKR_TOKEN_WRITE_PROTECTED),
    RV(CKR_UNWRAPPING_KEY_HANDLE_INVALID),
    RV(CKR_UNWRAPPING_KEY_SIZE_RANGE),
    RV(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
    RV(CKR_USER_ALREADY_LOGGED_IN),
    RV(CKR_USER_NOT_LOGGED_IN),
    RV(CKR_USER_PIN_NOT_INITIALIZED),
    RV(CKR_USER_TYPE_INVALID),
    RV(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    RV(CKR_USER_TOO_MANY_TYPES),
    RV(CKR_WRAPPED_KEY_INVALID),
    RV(CKR_WRAPPED_KEY_LEN_RANGE),
    RV(CKR_WRAPPING_KEY_HANDLE_INVALID),
    RV(CKR_WRAPPING_KEY_SIZE_RANGE),
    RV(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
    RV(CKR_RANDOM_SEED_NOT_SUPPORTED),
    RV(CKR_RANDOM_NO_RNG),
    RV(CKR_DOMAIN_PARAMS_INVALID),
    RV(CKR_BUFFER_TOO_SMALL),
    RV(CKR_SAVED_STATE_INVALID),
    RV(CKR_INFORMATION_SENSITIVE),
    RV(CKR_STATE_UNSAVEABLE),
    RV(CKR_CRYPTOKI_NOT_INITIALIZED),
    RV(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    RV(CKR_MUTEX_BAD),
    RV(CKR_MUTEX_NOT_LOCKED),
};
#undef RV

TEST(ReturnValueNames, EveryStandardValueHasItsName) {
    // Guards the table itself: a row lost in an edit would otherwise go unnoticed.
    EXPECT_EQ(std::size(kStandard), 84u);
    for (const NamedRv& r : kStandard) EXPECT_EQ(convertPkcs11Err(r.rv), r.name) << std::hex << r.rv;
}

// Later values the library answers (an object whose rules forbid its deletion, a curve the
// token lacks) are told by name, not as unknown.
TEST(ReturnValueNames, LaterValuesTheLibraryAnswers) {
    EXPECT_EQ(convertPkcs11Err(CKR_ACTION_PROHIBITED), L"CKR_ACTION_PROHIBITED");
    EXPECT_EQ(convertPkcs11Err(CKR_CURVE_NOT_SUPPORTED), L"CKR_CURVE_NOT_SUPPORTED");
}

TEST(ReturnValueNames, GapsLaterValuesAndVendorValues) {
    // The values are 64 bits wide so that none is cut on the way in. The low 32 bits of
    // 0x1000000A0 are 0xA0, which is CKR_PIN_INCORRECT, and those of 0x100000000 are CKR_OK. Both
    // must come out as unknown, so the lookup may not narrow its argument.
    const struct {
        std::uint64_t rv;
        const wchar_t* name;
    } cases[] = {{0x4, L"Unknown"},           {0x1A2, L"Unknown"},
                 {0x200, L"Unknown"},         {0x80000000, L"CKR_VENDOR_DEFINED"},
                 {0x80000001, L"Unknown"},    {0x100000000ULL, L"Unknown"},
                 {0x1000000A0ULL, L"Unknown"}};
    for (const auto& c : cases) EXPECT_EQ(convertPkcs11Err(c.rv), c.name) << std::hex << c.rv;
}

TEST(TextHelpers, FormatTrimConvertAndHex) {
    EXPECT_EQ(stringformat("%d-%s", 7, "x"), "7-x");
    EXPECT_EQ(stringformat("%s", std::string(5000, 'a').c_str()).size(), 5000u);
    std::wstring t = L"  a b  ";
    trimSpace(t);
    EXPECT_EQ(t, L"a b");
    std::wstring blanks = L"   ";
    trimSpace(blanks);
    EXPECT_EQ(blanks, L"");
    EXPECT_EQ(toWstring("\xE9x"), std::wstring(L"\u00E9x"));
    // The narrow text has no place for the euro sign, which becomes a question mark instead of
    // failing the conversion.
    EXPECT_EQ(toString(L"ab\u20AC"), "ab?");
    EXPECT_EQ(vectortoString({0x01, 0xAB}, false), "01AB");
    EXPECT_EQ(vectortoString({0x01, 0xAB}, true), "01 AB ");
    EXPECT_EQ(stringtoVector("0aFf", 4), (std::vector<unsigned char>{0x0A, 0xFF}));
    // An odd last digit becomes a byte of its own with the digit in the low half: abc gives AB and
    // 0C.
    EXPECT_EQ(stringtoVector("abc", 3), (std::vector<unsigned char>{0xAB, 0x0C}));
    // An invalid digit counts as 255: ('z' = 255) * 16 + 1 in 8 bits.
    EXPECT_EQ(stringtoVector("z1", 2), (std::vector<unsigned char>{0xF1}));
    // The second argument counts digits, not bytes, so 2 takes just the first byte of 0102.
    EXPECT_EQ(stringtoVector("0102", 2), (std::vector<unsigned char>{0x01}));
    // Mode 1 turns PUC into PUK at each place, mode 2 goes the other way, and mode 0 leaves the
    // text alone.
    EXPECT_EQ(convertPUKName("PUC PUC", 1), "PUK PUK");
    EXPECT_EQ(convertPUKName("PUK", 2), "PUC");
    EXPECT_EQ(convertPUKName("PUK", 0), "PUK");
}

TEST(CredentialValues, UnconvertibleTextIsRefusedAndHexIsDecoded) {
    Secret out = secretOf("old");
    // The text is encoded as UTF-8: five characters become six bytes, because the accented letter
    // takes two. The old content of out is replaced, not extended.
    EXPECT_TRUE(credentialBytes(L"1234\u00E9", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "1234\xC3\xA9");
    // A lone surrogate does not encode: the value is refused, never sent as an empty one.
    EXPECT_FALSE(credentialBytes(std::wstring(L"12") + static_cast<wchar_t>(0xD800), out));
    EXPECT_TRUE(out.empty());
    // One past the last Unicode code point, 0x10FFFF, so it has no UTF-8 form and is refused as
    // well.
    EXPECT_FALSE(credentialBytes(std::wstring(1, static_cast<wchar_t>(0x110000)), out));
    // Kind 5 is decoded from hex, so the eight digits become the four bytes of 1234. Kind 1 passes
    // the same digits on as they are.
    const Secret hex = formatCredential(5, secretOf("31323334"));
    EXPECT_EQ(std::string(hex.begin(), hex.end()), "1234");
    const Secret kept = formatCredential(1, secretOf("31323334"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "31323334");
}

// Gives a braced list the vector type, so that the call picks the getInstance that takes a record.
std::vector<unsigned char> record(std::initializer_list<unsigned char> b) {
    return b;
}

TEST(PinPolicy, RecordDecodingAndValidation) {
    // Bytes 0 and 1 are the length limits. With both 0 the length is not checked; with 4 and 0 it
    // is, and no PIN passes. Byte 10 turns on the weak check, which catches a PIN of equal
    // characters no longer than the minimum: with minimum 4, 1111 is weak and 11111 is not. Bytes
    // 6 to 9 ask for digits, special, lower-case and upper-case characters. ab1 has one digit of
    // two and no capital, so it gets 8 + 128.
    const struct Case {
        const char* name;
        std::vector<unsigned char> record;
        std::string pin;
        int bits;
    } cases[] = {
        {"length ok", {4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0}, "12345", 0},
        {"too short", {4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0}, "123", 2},
        {"weak, minimum 0: only the empty PIN", {0, 0, 3, 10, 0, 0, 0, 0, 0, 0, 1}, "1111", 0},
        {"weak, minimum 0, empty PIN", {0, 0, 3, 10, 0, 0, 0, 0, 0, 0, 1}, "", 1},
        {"weak repeated", {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "1111", 2 + 1},
        {"weak differing", {4, 12, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "1112", 0},
        {"longer than minimum never weak", {4, 12, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "11111", 0},
        {"short and weak", {4, 12, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "111", 1 + 2},
        {"maximum 0 fails every PIN", {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "12345", 2},
        {"classes", {0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0}, "ab1", 8 + 128},
        {"classes met", {0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0}, "Ab12", 0},
        {"space counts in no class", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, "a b", 32},
        {"alphanumeric", {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0}, "a1!", 16},
        // Bytes above 0x7F are classified as unsigned values (no negative char reaches isalpha).
        {"high bytes special", {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, "\xC3\xA9", 0},
        {"lowercase", {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, "aB", 64},
    };
    for (const Case& c : cases) {
        auto p = PinPolicy::getInstance(c.record);
        ASSERT_TRUE(p) << c.name;
        // Starts at -1, so that validatePin has to write the bits even for a PIN that passes. It
        // returns true exactly when they are 0.
        int bits = -1;
        EXPECT_EQ(p->validatePin(reinterpret_cast<const unsigned char*>(c.pin.data()), c.pin.size(), bits),
                  c.bits == 0)
            << c.name;
        EXPECT_EQ(bits, c.bits) << c.name;
    }
    auto p = PinPolicy::getInstance(record({4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p->getMinPin(), 4);
    EXPECT_EQ(p->getMaxPin(), 8);
    EXPECT_EQ(p->getPINTryCounter(), 3u);
    EXPECT_EQ(p->getPUKTryCounter(), 10u);
    EXPECT_TRUE(p->isRangeActive());
    EXPECT_FALSE(p->isPatternActive());
    EXPECT_FALSE(p->isWeak());
}

TEST(PinPolicy, ShortRecordsGiveNoPolicyAndEmptyPolicyAcceptsAll) {
    // Ten bytes are too few and eleven are enough. The length argument decides, not the buffer:
    // the 16-byte array is refused when passed as 10.
    EXPECT_EQ(PinPolicy::getInstance(record({4, 8, 3, 10, 0, 0, 0, 0, 0, 0})), nullptr);
    EXPECT_EQ(PinPolicy::getInstance(std::vector<unsigned char>{}), nullptr);
    const unsigned char sixteen[16] = {6, 9};
    EXPECT_EQ(PinPolicy::getInstance(sixteen, 10), nullptr);
    ASSERT_TRUE(PinPolicy::getInstance(sixteen, 16));
    EXPECT_EQ(PinPolicy::getInstance(sixteen, 16)->getMinPin(), 6);
    PinPolicy empty;
    // A failed initialize leaves the policy without rules. It then accepts any PIN, here a null
    // pointer of length 0.
    EXPECT_FALSE(empty.initialize(record({1, 2})));
    int bits = -1;
    EXPECT_TRUE(empty.validatePin(nullptr, 0, bits));
    EXPECT_EQ(bits, 0);
}

std::string policyFile(const std::string& body) {
    // The path is the same for each call, so a new body replaces the previous file. A policy must
    // take what it needs while getInstance runs.
    const std::string path = test::tempPath("policy.xml");
    std::ofstream(path) << body;
    return path;
}

TEST(PinPolicy, FileVariantsAndMerge) {
    // The cast picks the file variant of getInstance, which answers null with no policy.
    EXPECT_EQ(PinPolicy::getInstance(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(PinPolicy::getInstance("/nonexistent/policy.xml"), nullptr);
    EXPECT_EQ(PinPolicy::getInstance(
                  policyFile("<P><Configuration><Strong Activate=\"1\"/></Configuration></P>").c_str()),
              nullptr);
    EXPECT_EQ(PinPolicy::getInstance(policyFile("<P><Other/></P>").c_str()), nullptr);
    // Numbers may be written in hex. Without a Range element the minimum stays 0 and the length
    // check stays off.
    auto masking = PinPolicy::getInstance(
        policyFile("<P><Configuration><Masking Numeric=\"0x2\" Activate=\"1\"/></Configuration></P>")
            .c_str());
    ASSERT_TRUE(masking);
    EXPECT_EQ(masking->getNbNum(), 2);
    EXPECT_EQ(masking->getMinPin(), 0);
    EXPECT_FALSE(masking->isRangeActive());

    auto file = PinPolicy::getInstance(policyFile("<Root><Configuration><Range Minimum=\"6\" Maximum=\"12\" "
                                                  "Activate=\"1\"/></Configuration></Root>")
                                           .c_str());
    ASSERT_TRUE(file);
    auto card = PinPolicy::getInstance(record({4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0}));
    // The file's limits 6 and 12 replace the card's 4 and 8, although 12 is the looser maximum.
    // The try counters stay those of the card.
    card->mergeWith(*file);
    EXPECT_EQ(card->getMinPin(), 6);
    EXPECT_EQ(card->getMaxPin(), 12);
    EXPECT_EQ(card->getPINTryCounter(), 3u);

    auto odd = PinPolicy::getInstance(policyFile("<Root><Configuration><Range Minimum=\"10\" Maximum=\"9\" "
                                                 "Activate=\"1\"/></Configuration></Root>")
                                          .c_str());
    auto card2 = PinPolicy::getInstance(record({4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0}));
    // The file's minimum 10 is taken, but its maximum 9 lies below that and is not, so the card's
    // 8 remains. No length satisfies 10 to 8: a PIN of ten digits meets the minimum, exceeds the
    // maximum and gets the length bit 2.
    card2->mergeWith(*odd);
    EXPECT_EQ(card2->getMinPin(), 10);
    EXPECT_EQ(card2->getMaxPin(), 8);
    int bits = 0;
    EXPECT_FALSE(card2->validatePin(reinterpret_cast<const unsigned char*>("1234567890"), 10, bits));
    EXPECT_EQ(bits, 2);
}

}  // namespace
}  // namespace corvex::manager
