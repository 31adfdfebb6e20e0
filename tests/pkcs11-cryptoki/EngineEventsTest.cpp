// The system-log events of failed log-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chipcore/datamodel/eventlog/LogEvent.h"
#include "pkcs11/cryptoki/Cryptoki.h"

namespace corvex::pkcs11 {
namespace {

struct CapturedLog : chipcore::eventlog::SystemLog {
    void open(const char*, int, int) override {}
    void write(int priority, const char* message) override { entries.emplace_back(priority, message); }
    void close() override {}
    std::vector<std::pair<int, std::string>> entries;
};

TEST(EngineEventsTest, FailedLoginsAreWarningsWithTheCardTextAsData) {
    CapturedLog log;
    chipcore::eventlog::setSystemLog(&log);
    Cryptoki& engine = Cryptoki::getInstance();
    CK_TOKEN_INFO info;
    std::memset(&info, ' ', sizeof(info));
    std::memcpy(info.label, "Card %s%n 100%", 14);
    std::memcpy(info.serialNumber, "0042", 4);

    engine.authenticationFailureEvent(CKR_PIN_INCORRECT, "PIN", info);
    engine.authenticationFailureEvent(CKR_PIN_LOCKED, "Signature PIN", info);
    engine.authenticationFailureEvent(CKR_OK, "PIN", info);
    chipcore::eventlog::setSystemLog(nullptr);

    ASSERT_EQ(log.entries.size(), 2u);
    const std::string label = "Card %s%n 100%" + std::string(18, ' ');
    const std::string serial = "0042" + std::string(12, ' ');
    EXPECT_EQ(log.entries[0].second,
              "Authentication failed. A incorrect PIN was entered. [Label: " + label + ", Serial: " + serial + "]");
    EXPECT_EQ(log.entries[1].second,
              "Authentication failed. The Signature PIN has been locked. [Label: " + label + ", Serial: " + serial + "]");
}

TEST(EngineEventsTest, TokenLookupBeforeInitialisation) {
    CK_RV rv = CKR_OK;
    EXPECT_EQ(Cryptoki::getInstance().getToken(1, rv), nullptr);
    EXPECT_EQ(rv, CKR_SLOT_ID_INVALID);
}

}  // namespace
}  // namespace corvex::pkcs11
