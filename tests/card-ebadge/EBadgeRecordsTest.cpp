// The e-Badge records: the card-status record byte for byte, the PIN-history record as the
// history key signs it (checked by an independent COSE peer, python3-cbor2 with
// python3-cryptography), reuse and depth, expiry in UTC, the policy mask, and records that do
// not verify or do not decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "framework-crypto/CryptoFixtures.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/Cose.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/SecureRandom.h"

using namespace chipcore;
using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;

namespace {

const std::string kKeyPem = cryptotest::dataDir() + "ec-p384.pem";
const std::string kOtherKeyDer = cryptotest::dataDir() + "ec-p384-b.der";

// The history key for the scope; the one before afterwards.
struct HistoryKey {
    // The member initialiser reads the old path before the body replaces it, so scopes can be
    // nested. When an inner HistoryKey ends, the path of the outer one is in force again.
    explicit HistoryKey(const std::string& path = kKeyPem) : previous(ebadge::historyKeyFile()) {
        ebadge::setHistoryKeyFile(path);
    }
    ~HistoryKey() { ebadge::setHistoryKeyFile(previous); }
    std::string previous;
};

// The buffer holds the bytes of the text as they are, with no terminator and no padding.
crypto::SecureBuffer pin(const std::string& text) {
    return crypto::SecureBuffer(Bytes(text.begin(), text.end()));
}

// Verifies under the key that is set at the call, so the caller needs a HistoryKey in scope. If
// the check fails, the test is marked as failed and goes on to the parse, which throws on an empty
// payload.
json payloadOf(const Bytes& record) {
    Bytes payload;
    EXPECT_TRUE(ebadge::checkIntegrity(record, payload));
    return json::parse(payload.begin(), payload.end());
}

// Same layout as the "lu" text, so results can be compared as strings. The text is 20 characters
// long and fits the buffer with its terminator.
std::string utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Command prefix for the COSE peer. It ends in a space, so callers append the subcommand and its
// arguments directly.
std::string peer() {
    return cryptotest::python() + " " + std::string(CORVEX_COSE_PEER) + " ";
}

}  // namespace

TEST(EBadgeRecords, CardStatusRecord) {
    const Bytes off = {0xA1, 0x63, 0x63, 0x73, 0x64, 0xA1, 0x62, 0x6E, 0x63, 0xF4};
    Bytes on = off;
    // The last byte is the flag itself: 0xF4 is false in CBOR and 0xF5 is true.
    on.back() = 0xF5;
    EXPECT_EQ(ebadge::updateCardStatus(false), off);
    EXPECT_EQ(ebadge::updateCardStatus(true), on);
    // The flag starts as the opposite of what the first record says, and the second record flips
    // it again, so a call that left it untouched would fail one of the checks.
    bool flag = true;
    EXPECT_TRUE(ebadge::isNewPin(off, flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(ebadge::isNewPin(on, flag));
    EXPECT_TRUE(flag);

    // Records that are not one untagged CBOR map with a boolean "csd"."nc": false, flag kept.
    const std::string text = R"({"csd":{"nc":false}})";
    Bytes trailing = off;
    trailing.push_back(0x00);
    // 0xD8 announces a CBOR tag whose number is in the next byte. The record behind it is good, so
    // the tag alone is the reason for the refusal.
    Bytes tagged = {0xD8, 0x20};
    tagged.insert(tagged.end(), off.begin(), off.end());
    Bytes number = off;
    // 0x01 is the CBOR integer 1, which must not pass for true.
    number.back() = 0x01;
    const Bytes truncated(off.begin(), off.end() - 1);
    for (const Bytes& bad : {Bytes(text.begin(), text.end()), trailing, tagged, number, truncated, Bytes{}}) {
        // Set again in each round, so that a refused record which still wrote false would show up
        // below.
        flag = true;
        EXPECT_FALSE(ebadge::isNewPin(bad, flag)) << core::hexToString(bad);
        EXPECT_TRUE(flag);
    }
}

TEST(EBadgeRecords, NoKeyNoRecord) {
    // The key path outlives a single test, so it is cleared here rather than assumed to be empty.
    ebadge::setHistoryKeyFile({});
    EXPECT_EQ(ebadge::getPrivateKey(), nullptr);
    EXPECT_TRUE(ebadge::sign("{}").empty());
    EXPECT_TRUE(ebadge::PIN_HISTORY_INITIAL_VALUE().empty());
    Bytes record;
    {
        // Signed while the key is set. The scope then ends and takes the key away, so the refusal
        // below comes from the absent key and not from a bad record.
        HistoryKey key;
        record = ebadge::PIN_HISTORY_INITIAL_VALUE();
    }
    Bytes payload;
    EXPECT_FALSE(ebadge::checkIntegrity(record, payload));
    // Starts at a value other than 0, which shows that the count is reset even when the record is
    // refused.
    uint32_t count = 7;
    auto p = pin("123456");
    EXPECT_FALSE(ebadge::isPinAlreadyUsed(record, &p, 3, count));
    EXPECT_EQ(count, 0u);
    // A key file that is missing or holds no P-384 key is no key either.
    for (const std::string& file : {std::string("/nonexistent/key.pem"), cryptotest::dataDir() + "ec-p256.der"}) {
        // Setting the path does not fail here. The unusable file shows when the key is asked for:
        // the first path does not exist, the second holds a key on another curve.
        HistoryKey key(file);
        EXPECT_EQ(ebadge::getPrivateKey(), nullptr) << file;
        EXPECT_TRUE(ebadge::sign("{}").empty()) << file;
    }
}

TEST(EBadgeRecords, InitialRecordAndIndependentPeer) {
    HistoryKey key;
    const Bytes initial = ebadge::PIN_HISTORY_INITIAL_VALUE();
    // The size is the same for each signing. The payload is the fixed text of 25 bytes checked
    // below, and a P-384 signature in COSE is two raw numbers of 48 bytes, 96 in all, unlike a DER
    // signature, whose length varies.
    EXPECT_EQ(initial.size(), 143u);
    Bytes payload;
    ASSERT_TRUE(ebadge::checkIntegrity(initial, payload));
    EXPECT_EQ(std::string(payload.begin(), payload.end()), R"({"phd":{"lu":"","ph":[]}})");
    std::string lastUpdate = "kept";
    EXPECT_TRUE(ebadge::getLastPinUpdate(initial, lastUpdate));
    EXPECT_EQ(lastUpdate, "");

    // The skip comes after the checks that need no Python packages, so those run on a machine
    // without them too.
    if (!cryptotest::pythonHas("cbor2, cryptography")) GTEST_SKIP() << "python3-cbor2 or python3-cryptography missing";
    cryptotest::TempDir dir;
    // Our record, read by the peer: key identifier and payload.
    auto p = pin("123456");
    const Bytes record = ebadge::updatePinHistory(initial, &p, 3);
    ASSERT_TRUE(ebadge::checkIntegrity(record, payload));
    cryptotest::writeFile(dir.file("d1"), record);
    ASSERT_EQ(cryptotest::run(peer() + "verify " + cryptotest::dataDir() + "ec-p384-pub.der " + dir.file("d1") + " " +
                              dir.file("out")),
              0);
    // The peer writes the key identifier, a '|' and the payload into its output file. The
    // comparison takes the first 8 characters of kHistoryKeyId, so the identifier must not become
    // shorter than that.
    Bytes expected(ebadge::kHistoryKeyId, ebadge::kHistoryKeyId + 8);
    expected.push_back('|');
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(cryptotest::readFile(dir.file("out")), expected);

    // The peer's record, read by us.
    const std::string text = R"({"phd":{"lu":"2026-01-02T03:04:05Z","ph":null}})";
    // The single quotes carry the double quotes of the JSON through the shell unchanged, so the
    // text must not contain a single quote itself.
    ASSERT_EQ(cryptotest::run(peer() + "sign " + cryptotest::dataDir() + "ec-p384.der " + ebadge::kHistoryKeyId +
                              " '" + text + "' " + dir.file("theirs")),
              0);
    lastUpdate.clear();
    EXPECT_TRUE(ebadge::getLastPinUpdate(cryptotest::readFile(dir.file("theirs")), lastUpdate));
    EXPECT_EQ(lastUpdate, "2026-01-02T03:04:05Z");
}

TEST(EBadgeRecords, HistoryKeepsTheNewestEntriesAndFindsReusedPins) {
    HistoryKey key;
    // The first change of a new card: "ph" null and a fresh UTC time.
    Bytes record = ebadge::updatePinHistory({}, nullptr, 3);
    json first = payloadOf(record);
    EXPECT_TRUE(first["phd"]["ph"].is_null());
    const std::string lu = first["phd"]["lu"];
    EXPECT_TRUE(std::regex_match(lu, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << lu;
    // Read after the record was made, so "lu" is this second or an earlier one. Two seconds of
    // slack cover a slow run.
    const std::time_t now = std::time(nullptr);
    EXPECT_TRUE(lu == utc(now) || lu == utc(now - 1) || lu == utc(now - 2)) << lu;

    // Changes away from A, B, C, D with depth 3: D, C, B remain, newest first.
    for (const char* old : {"111111", "222222", "333333", "444444"}) {
        auto p = pin(old);
        // The result of one change is the input of the next. The fourth change would make four
        // entries, so the oldest, 111111, falls out at depth 3.
        record = ebadge::updatePinHistory(record, &p, 3);
    }
    const json list = payloadOf(record)["phd"]["ph"];
    ASSERT_EQ(list.size(), 3u);
    // Characters a salt may hold: digits without 0, and letters without vowels and without Y.
    const std::string alphabet = "123456789BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz";
    for (const auto& entry : list) {
        const std::string e = entry;
        // 16 characters of salt followed by 64 hex digits, which are the 32 bytes of a SHA-256
        // based hash.
        ASSERT_EQ(e.size(), 80u);
        EXPECT_EQ(e.substr(0, 16).find_first_not_of(alphabet), std::string::npos) << e;
        EXPECT_EQ(e.substr(16).find_first_not_of("0123456789ABCDEF"), std::string::npos) << e;
    }
    // A fresh salt per entry, so equal PINs would not give equal entries.
    EXPECT_NE(list[0].get<std::string>().substr(0, 16), list[1].get<std::string>().substr(0, 16));

    // The count is not the position of the match: 444444 is the newest entry and still gives 3,
    // the number of entries looked at. Without a match it is 0. The list is 444444, 333333,
    // 222222, so 222222 is found at depth 3 but not at depth 2, and 111111 is no longer stored.
    struct Case {
        const char* pin;
        std::size_t depth;
        uint32_t count;
    };
    for (const Case& c : {Case{"444444", 3, 3}, Case{"222222", 3, 3}, Case{"222222", 2, 0}, Case{"111111", 3, 0},
                          Case{"555555", 3, 0}, Case{"", 3, 0}}) {
        auto p = pin(c.pin);
        uint32_t count = 99;
        // The return value tells whether the history could be read, not whether the PIN was found,
        // so it is true for unused PINs as well.
        EXPECT_TRUE(ebadge::isPinAlreadyUsed(record, &p, c.depth, count)) << c.pin;
        EXPECT_EQ(count, c.count) << c.pin << " depth " << c.depth;
    }
    uint32_t count = 99;
    EXPECT_TRUE(ebadge::isPinAlreadyUsed(record, nullptr, 3, count));
    EXPECT_EQ(count, 0u);

    // Depth 1 keeps only the new entry.
    auto p = pin("666666");
    // The three older entries are dropped in one step when the depth shrinks from 3 to 1.
    EXPECT_EQ(payloadOf(ebadge::updatePinHistory(record, &p, 1))["phd"]["ph"].size(), 1u);
}

TEST(EBadgeRecords, KnownHashAndCaseOfTheStoredDigits) {
    HistoryKey key;
    const std::string salt = "BCDFGHJKLMNPQRST";
    const std::string pinText = "123456";
    const std::string entry =
        ebadge::pinHashEntry(reinterpret_cast<const uint8_t*>(pinText.data()), pinText.size(), salt);
    ASSERT_EQ(entry.size(), 80u);
    EXPECT_EQ(entry.substr(0, 16), salt);
    // PBKDF2-HMAC-SHA-256 of the same input by an independent implementation.
    std::string peerHash;
    // Uses only Python's standard library, so this test has no skip. The output is turned to upper
    // case because the stored digits are upper case.
    ASSERT_EQ(cryptotest::run(cryptotest::python() + " -c \"import hashlib,sys; sys.stdout.write(hashlib.pbkdf2_hmac("
                              "'sha256', b'" + pinText + "', b'" + salt + "', 600000).hex().upper())\"",
                              &peerHash),
              0);
    EXPECT_EQ(entry.substr(16), peerHash);
    std::string lower = entry;
    // Starts behind the salt. Changing the salt as well would change the hash input and hide what
    // is tested, the case of the digits.
    for (std::size_t i = 16; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
    auto p = pin(pinText);
    uint32_t count = 9;
    // The JSON library turns a list of pairs that start with a text into an object, and the single
    // text in braces into an array of one, which is the shape of "ph". The record is readable,
    // hence true, but the lower-case digits do not match, hence 0.
    EXPECT_TRUE(ebadge::isPinAlreadyUsed(ebadge::sign(json{{"phd", {{"lu", ""}, {"ph", {lower}}}}}.dump()), &p, 3, count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(ebadge::isPinAlreadyUsed(ebadge::sign(json{{"phd", {{"lu", ""}, {"ph", {entry}}}}}.dump()), &p, 3, count));
    EXPECT_EQ(count, 1u);
}

TEST(EBadgeRecords, RecordsThatDoNotVerifyOrDecode) {
    HistoryKey key;
    auto p = pin("123456");
    const Bytes good = ebadge::updatePinHistory(ebadge::PIN_HISTORY_INITIAL_VALUE(), &p, 3);
    Bytes tampered = good;
    // The signature and its length header take the last 98 bytes, so this offset hits the 22nd
    // byte from the end of the payload.
    tampered[tampered.size() - 120] ^= 0x01;  // inside the payload
    Bytes otherKey;
    {
        // This record is properly signed, but under another key. The closing brace brings the
        // first key back before the cases are checked.
        HistoryKey other(kOtherKeyDer);
        otherKey = ebadge::updatePinHistory({}, &p, 3);
        ASSERT_FALSE(otherKey.empty());
    }
    struct Case {
        const char* name;
        Bytes record;
        bool lastUpdateReadable;  // the "lu" text alone is sound
        bool listReadable = false;  // the "ph" list alone is sound
    };
    // The records made by sign() verify under the current key, so what is refused there is the
    // content. The two flags differ because "lu" and "ph" are judged separately: a broken list
    // does not spoil the time, and a numeric time does not spoil the list.
    const std::vector<Case> cases = {
        {"tampered", tampered, false},
        {"other key", otherKey, false},
        {"not COSE", Bytes{0x01, 0x02}, false},
        {"not JSON", ebadge::sign("phd"), false},
        {"ph an object", ebadge::sign(R"({"phd":{"lu":"","ph":{"a":"b"}}})"), true},
        {"ph a number", ebadge::sign(R"({"phd":{"lu":"","ph":5}})"), true},
        {"entry a number", ebadge::sign(R"({"phd":{"lu":"","ph":[5]}})"), true},
        {"phd a string", ebadge::sign(R"({"phd":"x"})"), false},
        {"lu a number", ebadge::sign(R"({"phd":{"lu":5,"ph":[]}})"), false, true},
        {"JSON with a comment", ebadge::sign(R"({"phd":{"lu":"" /* c */,"ph":[]}})"), false},
    };
    for (const Case& c : cases) {
        uint32_t count = 9;
        auto same = pin("123456");
        // Here a readable list gives true with count 0, because the one case that has it holds an
        // empty list.
        EXPECT_EQ(ebadge::isPinAlreadyUsed(c.record, &same, 3, count), c.listReadable) << c.name;
        EXPECT_EQ(count, 0u) << c.name;
        std::string lastUpdate = "kept";
        EXPECT_EQ(ebadge::getLastPinUpdate(c.record, lastUpdate), c.lastUpdateReadable) << c.name;
        EXPECT_EQ(lastUpdate, c.lastUpdateReadable ? "" : "kept") << c.name;
        // The start-over rule below concerns histories whose list could not be read.
        if (c.listReadable) continue;
        // The next record starts over with the new entry only, and nothing escapes.
        Bytes next;
        EXPECT_NO_THROW(next = ebadge::updatePinHistory(c.record, &same, 3)) << c.name;
        ASSERT_FALSE(next.empty()) << c.name;
        EXPECT_EQ(payloadOf(next)["phd"]["ph"].size(), 1u) << c.name;
    }
    // An unreadable history is an empty object, not an empty array, so a caller can tell it from a
    // history without entries.
    EXPECT_EQ(ebadge::getPinHistory(tampered), json::object());
    EXPECT_EQ(ebadge::getPinHistory({}), json::object());
}

TEST(EBadgeRecords, Expiry) {
    const std::time_t now = std::time(nullptr);
    struct Case {
        std::string lastUpdate;
        uint32_t days;
        bool answer, expired;
    };
    // Zero days means the PIN does not expire, whatever its age. The two cases around four days
    // stay an hour off the limit, so the time the test takes cannot tip them.
    const std::vector<Case> cases = {
        {utc(now - 10 * 86400), 5, true, true},
        {utc(now - 10 * 86400), 30, true, false},
        {utc(now - 10 * 86400), 0, true, false},
        {"1990-01-01T00:00:00Z", 0, true, false},
        {utc(now - 4 * 86400 - 3600), 4, true, true},
        {utc(now - 4 * 86400 + 3600), 4, true, false},
        // Not the whole format: not judged, never "expired since 1900".
        {"2026-01-02", 5, false, false},
        {"2026-01-02T03:04:05", 5, false, false},
        {"2026-01-02T03:04:05Zjunk", 5, false, false},
        {"garbled", 5, false, false},
        {"", 5, false, false},
    };
    for (const Case& c : cases) {
        bool expired = false;
        // The return value says whether the time could be judged. The expired flag counts only
        // when it is true.
        EXPECT_EQ(ebadge::isPinExpired(c.lastUpdate, c.days, expired), c.answer) << c.lastUpdate << " " << c.days;
        EXPECT_EQ(expired, c.expired) << c.lastUpdate << " " << c.days;
    }
}

TEST(EBadgeRecords, PolicyMask) {
    struct Case {
        Bytes pin;
        uint8_t policy, broken;
    };
    const Bytes padded = {'a', 'b', 'c', '1', '2', 0xFF, 0xFF, 0xFF};
    // The low bits of the policy are the minimum length and the high bits name required rules. In
    // the answer, 0x01 is the length and a broken rule is its policy bit shifted right by three:
    // 0xC4 asks for 0x40 and 0x80, "abcd" meets neither, and 0x18 comes back. Trailing 0xFF bytes
    // are padding and do not count, so the first PIN has 5 characters against 6. An empty PIN is
    // not judged, but one made of padding alone is too short.
    const std::vector<Case> cases = {
        {padded, 0x16, 0x03},
        {{}, 0xFF, 0x00},
        {{'A', 'b', '1', '!', 'c', 'd'}, 0xF6, 0x00},
        {{'A', 'b', '1', '!', 'c', 'd'}, 0xF7, 0x01},
        {{'1', '2', '3', '4', '5', '6'}, 0xF4, 0x16},
        {{'a', 'b', 'c', 'd'}, 0xC4, 0x18},
        {{0xFF, 0xFF}, 0x01, 0x01},
    };
    for (const Case& c : cases) {
        crypto::SecureBuffer p(c.pin);
        EXPECT_EQ(ebadge::checkPinPolicy(&p, c.policy), c.broken) << core::hexToString(c.pin);
    }
    EXPECT_EQ(ebadge::checkPinPolicy(nullptr, 0xFF), 0);
}

TEST(EBadgeRecords, SaltAlphabet) {
    // A length of 0 asks for the default, which is 32 characters.
    const std::string s = crypto::SecureRandom::generateRandomString(0);
    EXPECT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("123456789BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz"), std::string::npos);
    EXPECT_NE(crypto::SecureRandom::generateRandomString(16), crypto::SecureRandom::generateRandomString(16));
}
