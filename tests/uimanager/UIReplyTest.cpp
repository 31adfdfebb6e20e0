/*
 * Feeds hand-written JSON replies to UIManager's three reply readers and to UIReply::parse, and
 * checks the verdict together with what is left in the output secrets. A well-formed reply ends in
 * a CK_RV, while a malformed one ends in UIReplyError. The outputs start with marker texts, so a
 * row can tell a value that was written from one left alone. The last test replays a folder of
 * stored inputs, where only the kind of failure matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pkcs11/uimanager/UIManager.h"
#include "pkcs11/uimanager/UIReply.h"

using namespace corvex::pkcs11;
using Secret = UIManager::Secret;

namespace {

std::string str(const Secret& s) {
    return std::string(s.begin(), s.end());
}

Secret secret(const std::string& s) {
    return Secret(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(UIReply, AuthenticationReplies) {
    struct Row {
        const char* reply;
        CK_RV rv;
        const char* pin;  // the output afterwards; it starts as "old"
    } const rows[] = {
        {R"({"code":0,"pin":"1234"})", CKR_OK, "1234"},
        {R"( { "pin" : "1234" , "code" : 0 } )", CKR_OK, "1234"},
        {R"({"code":0})", CKR_OK, "old"},
        {R"({"code":-2,"pin":"1234"})", CKR_CANCEL, "old"},
        // The host showed no dialog: nothing was entered.
        {R"({"code":-1,"pin":"1234"})", CKR_FUNCTION_CANCELED, "old"},
        {R"({"code":7})", CKR_GENERAL_ERROR, "old"},
        {R"({"pin":"1234"})", CKR_GENERAL_ERROR, "old"},
        {R"({"code":1,"code":0,"pin":"5"})", CKR_OK, "5"},
        {R"({"code":0,"pin":"a\"\\\/\u00e9\ud83d\ude00\n"})", CKR_OK, "a\"\\/\xc3\xa9\xf0\x9f\x98\x80\n"},
        {R"({"code":0,"pin":"\u00e9"})", CKR_OK, "\xc3\xa9"},
        {"{\"code\":0,\"pin\":\"\xc3\xa9\"}", CKR_OK, "\xc3\xa9"},
        {R"({"x":[1,-2.5e+3,{"y":null,"z":[true,false,""]}],"code":0,"pin":"9"})", CKR_OK, "9"},
        {R"({"code":0,"pin":""})", CKR_OK, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        // Made anew for each row, so no value carries over. Code -2 with a "pin" must leave "old",
        // while code 0 with an empty "pin" must replace it with "".
        Secret pin = secret("old");
        EXPECT_EQ(UIManager::parseUIHostAuthenticationParameter(row.reply, pin), row.rv);
        EXPECT_EQ(str(pin), row.pin);
    }
}

TEST(UIReply, MalformedRepliesThrow) {
    const char* rows[] = {
        "",
        "   ",
        "not json",
        "[]",
        "\"text\"",
        R"({"code":"0"})",
        R"({"code":0.0})",
        R"({"code":1e2})",
        R"({"code":99999999999999999999})",
        R"({"code":0,"pin":5})",
        R"({"code":0,"oldpin":null})",
        R"({"code":0,"pin1":["1"]})",
        R"({"code":0,"pin":"12)",
        R"({"code":0} x)",
        R"({"code":0,})",
        R"({"code" 0})",
        R"({"code":01})",
        R"({"code":-})",
        R"({"code":0,"pin":"\x"})",
        R"({"code":0,"pin":"\ud800"})",
        R"({"code":0,"pin":"\udc00x"})",
        R"({"code":0,"pin":"\u12"})",
        "{\"code\":0,\"pin\":\"\xff\"}",
        "{\"code\":0,\"pin\":\"\xc0\xaf\"}",
        "{\"code\":0,\"pin\":\"\xed\xa0\x80\"}",
        "{\"code\":0,\"pin\":\"a\x01\"}",
        R"({"x":tru,"code":0})",
        R"({"x":{"a"},"code":0})",
    };
    for (const char* reply : rows) {
        SCOPED_TRACE(reply);
        Secret pin = secret("old");
        EXPECT_THROW(UIManager::parseUIHostAuthenticationParameter(reply, pin), UIReplyError);
        // The throw must come before anything is stored, even where "code":0 was read first.
        EXPECT_EQ(str(pin), "old");
    }
    // Values the library does not read may nest up to the limit.
    std::string deep = R"({"x":)" + std::string(UIReply::kMaxDepth, '[') + std::string(UIReply::kMaxDepth, ']') +
                       R"(,"code":0})";
    Secret pin;
    EXPECT_EQ(UIManager::parseUIHostAuthenticationParameter(deep, pin), CKR_OK);
    // One bracket past the limit. This text has no "code", which alone would give
    // CKR_GENERAL_ERROR, so the throw comes from the depth.
    deep = R"({"x":)" + std::string(UIReply::kMaxDepth + 1, '[') + std::string(UIReply::kMaxDepth + 1, ']') + "}";
    EXPECT_THROW(UIManager::parseUIHostAuthenticationParameter(deep, pin), UIReplyError);
    // The length is 8 characters for {"code":, 20 for the number and 1 for the brace. The
    // magnitude is one above INT64_MAX, so it cannot be read as a positive int64_t and then
    // negated.
    EXPECT_EQ(UIReply::parse(reinterpret_cast<const uint8_t*>("{\"code\":-9223372036854775808}"), 29).code,
              INT64_MIN);
}

TEST(UIReply, ChangeAndInitReplies) {
    // Differing new PINs outrank the code: -2 with 2222 and 2223 gives CKR_PIN_INCORRECT, not
    // CKR_CANCEL. When "pin2" is absent nothing is compared, and the new PIN stays as it was
    // although the verdict is CKR_OK.
    struct Row {
        const char* reply;
        CK_RV rv;
        const char* oldPin;
        const char* newPin;
    } const rows[] = {
        {R"({"code":0,"oldpin":"1111","pin1":"2222","pin2":"2222"})", CKR_OK, "1111", "2222"},
        {R"({"code":0,"oldpin":"1111","pin1":"2222","pin2":"2223"})", CKR_PIN_INCORRECT, "o", "n"},
        {R"({"code":-2,"oldpin":"1111","pin1":"2222","pin2":"2223"})", CKR_PIN_INCORRECT, "o", "n"},
        {R"({"code":0,"pin1":"2222","pin2":"222"})", CKR_PIN_INCORRECT, "o", "n"},
        {R"({"code":0,"pin1":"2222","pin2":"2222"})", CKR_OK, "o", "2222"},
        {R"({"code":0,"oldpin":"1111","pin1":"2222"})", CKR_OK, "1111", "n"},
        {R"({"code":-2,"oldpin":"1111","pin1":"2222","pin2":"2222"})", CKR_CANCEL, "o", "n"},
        {R"({"oldpin":"1111","pin1":"2222","pin2":"2222"})", CKR_GENERAL_ERROR, "o", "n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        // Two different markers, so that swapped outputs would show.
        Secret oldPin = secret("o"), newPin = secret("n");
        EXPECT_EQ(UIManager::parseUIHostChangePinParameter(row.reply, oldPin, newPin), row.rv);
        EXPECT_EQ(str(oldPin), row.oldPin);
        EXPECT_EQ(str(newPin), row.newPin);
        // The new-PIN reply reads the same keys but "oldpin".
        Secret initPin = secret("n");
        EXPECT_EQ(UIManager::parseUIHostInitPinParameter(row.reply, initPin), row.rv);
        EXPECT_EQ(str(initPin), row.newPin);
    }
}

TEST(UIReply, FuzzCorpusReplays) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(UIREPLY_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            // Returning and throwing UIReplyError both pass; another exception type leaves the
            // loop and fails the test.
            UIReply::parse(bytes.data(), bytes.size());
        } catch (const UIReplyError&) {
        }
        ++files;
    }
    // An empty folder would otherwise pass with nothing replayed.
    EXPECT_GT(files, 0);
}
