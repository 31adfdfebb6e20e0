// CK_TOKEN_INFO, the mechanism table, the applet versions and the platform information, over a
// service that gives the card information the way a family service does: each read costs one
// card command.
#include <cstring>

#include "TokenBench.h"
#include "chipcore/iso7816/CommandApdu.h"

using namespace tokentest;
using chipcore::card::CardCapabilities;

namespace {

// The fields are open so that a test can change what the card answers after the token exists. The
// getters that call ask() can be counted through the bench's number of sent commands.
struct InfoService : BaseService {
    using BaseService::BaseService;
    // Takes the place of the inherited constructor with the same parameter, because ask() needs
    // its own pointer to the stack.
    explicit InfoService(chipcore::iso7816::ApduStack* s) : BaseService(s), stack(s) {}

    chipcore::iso7816::ApduStack* stack;
    Bytes serial = bytes("12 34 56 78 90 12 34 56 78 90");
    uint32_t serialFormat = 0;
    Bytes lastUpdate;
    bool capabilities = true;
    bool tokenInitialized = false;
    Bytes platform = bytes("01 02 03 04 05 06 07 08 09 0A");
    Bytes commercial = bytes("AA BB CC");

    // One GET DATA per read, as a card would cost.
    void ask() {
        // The reply is dropped; the command is sent only so that the read shows in the count.
        chipcore::iso7816::CommandApduBuffer c(0x00, 0xCA, 0x01, 0x01, 256);
        std::unique_ptr<chipcore::iso7816::ResponseApdu> r;
        stack->transmit(c, r, false);
    }
    // The comma expression runs ask(), fills the output and returns its last operand, kOk. The
    // other one-line getters work the same way.
    Status getTokenLabel(std::string& out) override { return ask(), out = "Bench Card", kOk; }
    Status getCardModel(std::string& out) override { return ask(), out = "Model 7", kOk; }
    Status getSerialNumber(Bytes& out, chipcore::card::SerialNumberFormatType& format,
                           chipcore::card::SerialNumberOrigin) override {
        ask();
        out = serial;
        // Kept as a number in the service so that a test row can give a plain 0 or 2.
        format = static_cast<chipcore::card::SerialNumberFormatType>(serialFormat);
        return kOk;
    }
    // The tests expect 1203 as major 12 and minor 3: the last two decimal digits are the minor
    // version.
    Status getAppletVersion(uint32_t& v) override { return ask(), v = 1203, kOk; }
    Status getLastUpdate(Bytes& out, bool) override {
        ask();
        out = lastUpdate;
        // An empty value stands for a card that does not keep the date; the token then has to fill
        // in the time by itself.
        return lastUpdate.empty() ? kOperationNotSupported : kOk;
    }
    Status getMemoryInfo(uint32_t& total, uint32_t& free) override { return ask(), total = 64000, free = 1000, kOk; }
    Status getCardCapabilities(CardCapabilities& c) override {
        ask();
        // The command has been counted by now, as a failed read costs the card as much as a good
        // one. The output stays untouched.
        if (!capabilities) return kGeneralError;
        c.flags[CardCapabilities::hardwareRandomGenerator] = true;
        c.flags[CardCapabilities::loginRequired] = true;
        c.flags[CardCapabilities::tokenInitialized] = tokenInitialized;
        return kOk;
    }
    // This getter and getPlatformInfo() answer without ask(), so they add nothing to the count of
    // commands.
    Status getAppletCommencialVersion(Bytes& out) override { return out = commercial, kOk; }
    Status getPlatformInfo(Bytes& a, Bytes& b, Bytes& c) override {
        a = platform;
        b = {0x01};
        c = {};
        return kOk;
    }
    // The card gives no maximum; the services that know it report it on a full read.
    Status getCredentialInfo(uint8_t id, chipcore::card::CredentialInfo& info, bool counterOnly) override {
        // The base class reads the counter from the card in both modes. A read of the counter
        // alone leaves maxTries as it came, so the token must remember the maximum from an earlier
        // full read.
        const Status s = BaseService::getCredentialInfo(id, info, counterOnly);
        if (!counterOnly) info.maxTries = id == 1 ? 3 : 5;
        return s;
    }
};

// The text fields of CK_TOKEN_INFO are padded with blanks and have no terminator, so the width has
// to be given.
std::string text(const CK_UTF8CHAR* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

TEST(TokenInfo, FieldsFromTheCard) {
    struct Case {
        const char* name;
        std::string settings;
        uint32_t cardFormat;
        Bytes lastUpdate;
        std::string serial;
        std::string time;
    };
    // In the first row the 10 serial bytes give the 20 digits 12345678901234567890, and PAN keeps
    // the last 16. The update bytes are ASCII: 32 30 32 35 is "2025", filled up with zeros to 16.
    // A longer date is cut to 14 digits and ends in "00", as the twenty nines show.
    const Case cases[] = {
        {"PAN of 10 bytes: the last 16 of 20 digits", property("SerialNumberFormat", "PAN"), 0, bytes("32 30 32 35"),
         "5678901234567890", "2025000000000000"},
        {"binary: the first 16 digits", property("SerialNumberFormat", "Binary"), 0,
         Bytes(20, '9'), "1234567890123456", "9999999999999900"},
        {"no format from settings nor card: blanks", "", 0, {}, std::string(16, ' '), "0000000000000000"},
        {"the card's own format when the settings name none", "", 2, bytes("31 32 33 34 35 36 37 38 39 30 31 32 33 34"),
         "5678901234567890", "1234567890123400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(aidRecognition() + c.settings);
        InfoService* service = nullptr;
        auto token = b.makeWith<InfoService>(&service);
        // The service exists only once makeWith() has returned, so its answers are set here,
        // before getTokenInfo() reads them.
        service->serialFormat = c.cardFormat;
        service->lastUpdate = c.lastUpdate;
        CK_TOKEN_INFO info;
        ASSERT_EQ(token->getTokenInfo(&info), CKR_OK);
        EXPECT_EQ(text(info.label, 32), "Bench Card" + std::string(22, ' '));
        EXPECT_EQ(text(info.manufacturerID, 32), "Varnel" + std::string(26, ' '));
        EXPECT_EQ(text(info.model, 16), "Model 7" + std::string(9, ' '));
        EXPECT_EQ(text(info.serialNumber, 16), c.serial);
        EXPECT_EQ(text(info.utcTime, 16), c.time);
        EXPECT_EQ(info.hardwareVersion.major, 12);
        EXPECT_EQ(info.hardwareVersion.minor, 3);
        // The service could report 64000, but without EnableGetFreeMemory the fields stay
        // unavailable.
        EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
        EXPECT_TRUE(info.flags & CKF_RNG);
        EXPECT_TRUE(info.flags & CKF_LOGIN_REQUIRED);
        EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    }
}

TEST(TokenInfo, FreeMemoryWhenEnabled) {
    Bench b(aidRecognition() + property("EnableGetFreeMemory", "true"));
    auto token = b.makeWith<InfoService>();
    CK_TOKEN_INFO info;
    ASSERT_EQ(token->getTokenInfo(&info), CKR_OK);
    EXPECT_EQ(info.ulTotalPrivateMemory, 64000u);
    EXPECT_EQ(info.ulFreePrivateMemory, 1000u);
    // The card gives a single total, which appears as both private and public. The free 1000 bytes
    // count as private only, and free public memory is 0.
    EXPECT_EQ(info.ulTotalPublicMemory, 64000u);
    EXPECT_EQ(info.ulFreePublicMemory, 0u);
}

TEST(TokenInfo, PinCountersFromTheCard) {
    struct Case {
        // With 3 tries at most, one wrong PIN leaves 2 and sets the low flag; two leave 1 and set
        // low and final together; three leave 0 and set locked alone.
        int wrongTries;
        CK_FLAGS expected;
    };
    const CK_FLAGS mask = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    // -1: the right PIN, so that the card answers the counter query with 9000 (verified, no
    // counter): neither locked nor low.
    const Case cases[] = {{0, 0},
                          {-1, 0},
                          {1, CKF_USER_PIN_COUNT_LOW},
                          {2, CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW},
                          {3, CKF_USER_PIN_LOCKED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrongTries);
        Bench b;
        auto token = b.makeWith<InfoService>();
        CK_TOKEN_INFO info;
        uint8_t tries = 0;
        // Verified before the full read: as a new process finds a card another one logged in to.
        if (c.wrongTries < 0) {
            // Goes straight to the card service, so the card has the PIN verified while the token
            // has no login of its own.
            ASSERT_EQ(token->getCardService()->authenticateCredential(1, secret("1234").get(), tries), 0u);
        }
        ASSERT_EQ(token->getTokenInfo(&info), CKR_OK);  // the full read of both credentials
        if (c.wrongTries < 0) {
            EXPECT_EQ(info.flags & mask, 0u);
        }
        // The wrong PINs also bypass the token. The second getTokenInfo() can learn of them only
        // by asking the card again, so a cached counter would fail here.
        for (int i = 0; i < c.wrongTries; ++i) token->getCardService()->authenticateCredential(1, secret("9999").get(), tries);
        ASSERT_EQ(token->getTokenInfo(&info), CKR_OK);  // the counters only
        EXPECT_EQ(info.flags & mask, c.expected);
        // Failures on the user PIN must not show in the administrator's flags.
        EXPECT_EQ(info.flags & (CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_LOCKED), 0u);
        EXPECT_EQ(info.ulMinPinLen, 4u);
        EXPECT_EQ(info.ulMaxPinLen, 12u);
    }
}

TEST(TokenInfo, RepeatedCallsReadOnlyTheCounters) {
    Bench b;
    auto token = b.makeWith<InfoService>();
    CK_TOKEN_INFO first, again;
    int before = b.sent();
    ASSERT_EQ(token->getTokenInfo(&first), CKR_OK);
    const int firstCost = b.sent() - before;
    before = b.sent();
    ASSERT_EQ(token->getTokenInfo(&again), CKR_OK);
    // One counter read per credential (user PIN and administrator PIN), nothing else.
    EXPECT_EQ(b.sent() - before, 2);
    // Two credential reads plus six for the label, model, serial number, version, last update and
    // capabilities. Memory is not among them because its setting is off.
    EXPECT_GE(firstCost, 2 + 6);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
}

// Unreadable capabilities leave write protection and CKF_RNG (C_GenerateRandom still answers from
// the library's generator).
TEST(TokenInfo, UnreadableCapabilitiesLeaveOnlyWriteProtectionAndRng) {
    Bench b;
    InfoService* service = nullptr;
    auto token = b.makeWith<InfoService>(&service);
    // Drops what the token may already hold, so that the next call reads again and meets the
    // failing capabilities.
    token->invalidateTokenInfo();
    service->capabilities = false;
    CK_TOKEN_INFO info;
    EXPECT_EQ(token->getTokenInfo(&info), CKR_OK);
    // The whole word is compared, so no login or PIN flag may remain. The call itself still
    // succeeds.
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_WRITE_PROTECTED | CKF_RNG));
    EXPECT_TRUE(token->isReadOnly());
}

TEST(TokenInfo, VersionsAndPlatformNeverCutShort) {
    Bench b;
    // Added before the token is made. Without this application getPlatformInfo() fails, as the
    // next test shows.
    b.card->addDf({}, 0x6000, bytes("A0 00 00 01 51 00 00"));  // the card manager
    auto token = b.makeWith<InfoService>();
    CK_VERSION version{};
    CK_ULONG commercialLength = 0;
    // The null buffer with length 0 gives CKR_BUFFER_TOO_SMALL, but the needed length and the
    // version are still filled in. The length of 3 then serves the second call as it is.
    EXPECT_EQ(token->getVersion(&version, nullptr, &commercialLength, nullptr, nullptr), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(commercialLength, 3u);
    EXPECT_EQ(version.major, 12);
    EXPECT_EQ(version.minor, 3);
    CK_BYTE commercial[3];
    EXPECT_EQ(token->getVersion(nullptr, commercial, &commercialLength, nullptr, nullptr), CKR_OK);
    EXPECT_EQ(Bytes(commercial, commercial + 3), bytes("AA BB CC"));

    CK_BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    CK_ULONG smallLength = sizeof small;
    // Ten bytes are needed and four offered: the caller learns the size, and the 0xEE bytes show
    // that no cut-off part was written.
    EXPECT_EQ(token->getPlatformInfo(small, &smallLength, nullptr, nullptr, nullptr, nullptr), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallLength, 10u);
    EXPECT_EQ(Bytes(small, small + 4), bytes("EE EE EE EE"));
    CK_BYTE full[10];
    CK_ULONG fullLength = sizeof full;
    EXPECT_EQ(token->getPlatformInfo(full, &fullLength, nullptr, nullptr, nullptr, nullptr), CKR_OK);
    EXPECT_EQ(Bytes(full, full + 10), bytes("01 02 03 04 05 06 07 08 09 0A"));
}

TEST(TokenInfo, PlatformWithoutCardManager) {
    Bench b;
    auto token = b.makeWith<InfoService>();
    CK_ULONG length = 0;
    // Even a plain question for the length fails, because there is no card manager to select.
    EXPECT_EQ(token->getPlatformInfo(nullptr, &length, nullptr, nullptr, nullptr, nullptr), CKR_FUNCTION_FAILED);
}

TEST(TokenInfo, DeprecatedMechanismsFiltered) {
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        Bench b(aidRecognition() + property("DisableDeprecatedCryptographicAlgorithms", disabled ? "true" : "false"));
        auto token = b.make();
        ASSERT_TRUE(token);
        const auto map = token->getMechanisms();
        // Comparing with disabled checks both directions: the mechanism is gone with the setting
        // on and present with it off.
        EXPECT_EQ(map.count(CKM_SHA1_RSA_PKCS) == 0, disabled);
        EXPECT_EQ(map.count(CKM_DES_CBC) == 0, disabled);
        EXPECT_TRUE(map.count(CKM_DES3_CBC));
        // ASSERT and not EXPECT, because at() below would throw on a missing entry.
        ASSERT_TRUE(map.count(CKM_RSA_PKCS));
        if (disabled) {
            EXPECT_GE(map.at(CKM_RSA_PKCS).ulMinKeySize, 2048u);
        }
        EXPECT_TRUE(map.count(CKM_SHA256_RSA_PKCS));
        // The list must be sorted and as long as the table, so it is filtered in the same way.
        const auto types = token->getMechanismTypes();
        EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
        EXPECT_EQ(types.size(), map.size());
    }
}

// A card without applet versions leaves nothing as the caller gave it and says it has none.
TEST(TokenInfo, CardWithoutVersionsSaysSo) {
    Bench b;
    auto token = b.make();
    // The 9s and 77s are markers: although the call fails, each output must be reset to 0, so that
    // a caller cannot take old values for an answer.
    CK_VERSION version{9, 9};
    CK_ULONG commercialLength = 77, internalLength = 77;
    EXPECT_EQ(token->getVersion(&version, nullptr, &commercialLength, nullptr, &internalLength),
              CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(version.major, 0);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(commercialLength, 0u);
    EXPECT_EQ(internalLength, 0u);
}
