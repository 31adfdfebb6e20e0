// The PIN-history check and the PIN age of a token over a card service that hands out the
// e-Badge PIN-history record: reused PINs within "MaxPinHistorySize", a record that does not
// verify, the age against "PinExpiration", and the history key named by the configuration.
#include <ctime>

#include "TokenBench.h"
#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "chipcore/framework-crypto/ECKey.h"

using namespace tokentest;
using Service = chipcore::card::CardServiceInterface;
namespace ebadge = chipcore::ebadge;

namespace {

// Cuts this source file's own path at its last "/tests/", so "/src/tests/pkcs11-token/X.cpp" gives
// "/src" and then the key directory. It relies on the compiler being given a path that has a
// directory before "tests".
std::string keyFile(const char* name) {
    const std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/")) + "/tests/data/framework-crypto/" + name;
}

// The base service with the PIN-history record (or the status) the test gives it.
struct HistoryService : BaseService {
    using BaseService::BaseService;
    // The record is handed out only with kOk; with any other status the caller's buffer stays as
    // it was.
    Status getPinHistory(Bytes& out) override {
        if (status == kOk) out = history;
        return status;
    }
    Bytes history;
    Status status = kOk;
};

// The trailing Z marks UTC, which is why gmtime_r is used and not local time; 0 gives
// "1970-01-01T00:00:00Z".
std::string utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Signing takes only the text, so the history key file must be set before this call. The key set
// at that moment decides whether the record verifies later.
Bytes historyOf(const std::string& lastUpdate, const std::vector<std::string>& pins) {
    nlohmann::json list = nlohmann::json::array();
    // The entries keep the order of the argument. The check counts its depth from the front, so
    // the first PIN is the most recent one.
    for (const std::string& p : pins)
        list.push_back(ebadge::pinHashEntry(reinterpret_cast<const uint8_t*>(p.data()), p.size(), "BCDFGHJKLMNPQRST"));
    return ebadge::sign(nlohmann::json{{"phd", {{"lu", lastUpdate}, {"ph", list}}}}.dump());
}

}  // namespace

TEST(TokenPinHistory, TheConfigurationNamesTheHistoryKey) {
    Bench b(aidRecognition() + property("PinHistoryKeyFile", keyFile("ec-p384.pem")));
    ASSERT_TRUE(b.make());
    EXPECT_EQ(ebadge::historyKeyFile(), keyFile("ec-p384.pem"));
    EXPECT_NE(ebadge::getPrivateKey(), nullptr);
    // The key file is process-wide state: a token made under settings without the property must
    // also drop the key that the earlier settings named.
    b.settings(aidRecognition());
    ASSERT_TRUE(b.make());
    EXPECT_EQ(ebadge::getPrivateKey(), nullptr);
}

TEST(TokenPinHistory, ReusedPinsWithinTheConfiguredDepth) {
    Bench b(aidRecognition() + property("MaxPinHistorySize", "2"));
    ebadge::setHistoryKeyFile(keyFile("ec-p384.pem"));
    HistoryService* service = nullptr;
    auto token = b.makeWith<HistoryService>(&service);
    service->history = historyOf("", {"111111", "222222", "333333"});
    struct Case {
        const char* pin;
        CK_RV rv;
    };
    // With a depth of 2 the first two entries are refused. The third is in the record too but lies
    // beyond the depth, so it may be used again.
    for (const Case& c : {Case{"111111", CKR_PIN_ALREADY_EXIST}, Case{"222222", CKR_PIN_ALREADY_EXIST},
                          Case{"333333", CKR_OK}, Case{"444444", CKR_OK}}) {
        auto pin = secret(c.pin);
        EXPECT_EQ(token->pinHistoryCheck(pin.get()), c.rv) << c.pin;
    }
    // A record that does not verify: the check cannot be made.
    service->history[service->history.size() / 2] ^= 0x01;
    auto pin = secret("444444");
    EXPECT_EQ(token->pinHistoryCheck(pin.get()), static_cast<CK_RV>(CKR_SIGNATURE_INVALID));
    // The record is signed with the second key and checked with the first: intact in itself, yet
    // it must fail just like the altered one.
    ebadge::setHistoryKeyFile(keyFile("ec-p384-b.der"));
    service->history = historyOf("", {});
    ebadge::setHistoryKeyFile(keyFile("ec-p384.pem"));
    EXPECT_EQ(token->pinHistoryCheck(pin.get()), static_cast<CK_RV>(CKR_SIGNATURE_INVALID));
    // Reads that fail.
    service->status = Service::kVerificationRequired;
    EXPECT_EQ(token->pinHistoryCheck(pin.get()), static_cast<CK_RV>(CKR_USER_NOT_LOGGED_IN));
    service->status = Service::kOk;
    // A successful read of nothing is a general error, not a bad signature.
    service->history.clear();
    EXPECT_EQ(token->pinHistoryCheck(pin.get()), static_cast<CK_RV>(CKR_GENERAL_ERROR));
    // Takes the process-wide key away so that later tests do not inherit it.
    ebadge::setHistoryKeyFile({});
}

TEST(TokenPinHistory, PinAge) {
    const std::time_t now = std::time(nullptr);
    struct Case {
        const char* expiration;
        std::string lastUpdate;
        CK_RV rv;
        bool expired;
    };
    // Ten days of age exceed 5 but not 30, and an expiration of 0 switches the age check off even
    // after 1000 days. A date without its time part is rejected.
    const std::vector<Case> cases = {
        {"5", utc(now - 10 * 86400), CKR_OK, true},
        {"30", utc(now - 10 * 86400), CKR_OK, false},
        {"0", utc(now - 1000 * 86400), CKR_OK, false},
        {"5", "", CKR_OK, true},  // no change yet: the flag is left as it was
        {"5", "2026-01-02", CKR_SIGNATURE_INVALID, true},
    };
    for (const Case& c : cases) {
        Bench b(aidRecognition() + property("PinExpiration", c.expiration));
        ebadge::setHistoryKeyFile(keyFile("ec-p384.pem"));
        HistoryService* service = nullptr;
        auto token = b.makeWith<HistoryService>(&service);
        service->history = historyOf(c.lastUpdate, {});
        // Starting from true shows both behaviours: the second and third rows need the flag
        // actively cleared, the last two need it left alone.
        bool expired = true;
        std::string text = "kept";
        EXPECT_EQ(token->getPinInfo(expired, text), c.rv) << c.lastUpdate << " " << c.expiration;
        EXPECT_EQ(expired, c.expired) << c.lastUpdate << " " << c.expiration;
        // The date text is handed out in every row, replacing "kept" even when it is empty or
        // malformed.
        EXPECT_EQ(text, c.lastUpdate);
        ebadge::setHistoryKeyFile({});
        // The same record without a key cannot be verified.
        EXPECT_EQ(token->getPinInfo(expired, text), static_cast<CK_RV>(CKR_SIGNATURE_INVALID));
    }
}
