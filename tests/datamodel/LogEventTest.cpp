#include <gtest/gtest.h>

#include <syslog.h>

#include <string>
#include <vector>

#include "chipcore/datamodel/eventlog/LogEvent.h"

using chipcore::eventlog::LogEvent;

namespace {

// Records what reaches the system log; the identity is read through the pointer given to
// open at the time of each entry, as syslog itself would.
class CapturedLog : public chipcore::eventlog::SystemLog {
public:
    struct Entry {
        int priority;
        std::string identity;
        std::string text;
    };

    void open(const char* identity, int options, int facility) override {
        this->identity = identity;
        this->options = options;
        this->facility = facility;
        ++opens;
    }
    void write(int priority, const char* message) override {
        entries.push_back({priority, identity ? identity : "", message});
    }
    void close() override {
        identity = nullptr;
        ++closes;
    }

    const char* identity = nullptr;
    int options = 0;
    int facility = 0;
    int opens = 0;
    int closes = 0;
    std::vector<Entry> entries;
};

class LogEventTest : public ::testing::Test {
protected:
    void SetUp() override { chipcore::eventlog::setSystemLog(&log); }
    void TearDown() override { chipcore::eventlog::setSystemLog(nullptr); }
    CapturedLog log;
};

}  // namespace

TEST_F(LogEventTest, OpensWithTheIdentityAndSettingsAndClosesOnDestruction) {
    {
        LogEvent events(L"Corvex PKCS11");
        EXPECT_EQ(log.opens, 1);
        EXPECT_STREQ(log.identity, "Corvex PKCS11");
        EXPECT_EQ(log.options, LOG_CONS | LOG_NDELAY | LOG_PID);
        EXPECT_EQ(log.facility, LOG_LOCAL1);
        events.close();
        events.open();
        EXPECT_EQ(log.opens, 2);
    }
    EXPECT_EQ(log.closes, 2);
}

TEST_F(LogEventTest, FormattedEventsAtTheirPriorities) {
    std::wstring identity = L"Corvex PKCS11";
    LogEvent events(identity);
    identity.assign(40, L'x');  // the caller's text may go; the identity stays with the object

    EXPECT_TRUE(
        events.writeWarningEvent("Login failed for %s on token %s (%d left)", "User PIN", "100% card", 2));
    EXPECT_TRUE(events.writeErrorEvent("%s", "error"));
    EXPECT_TRUE(events.writeInformationEvent("Session expired"));
    EXPECT_TRUE(events.writeInformationEvent("%s", ""));
    EXPECT_TRUE(events.writeWarningEvent("%s %p", "pointer", static_cast<void*>(&log)));

    ASSERT_EQ(log.entries.size(), 5u);
    EXPECT_EQ(log.entries[0].priority, LOG_WARNING);
    // A percent sign in an argument is logged as it stands: the text is not a format again.
    EXPECT_EQ(log.entries[0].text, "Login failed for User PIN on token 100% card (2 left)");
    EXPECT_EQ(log.entries[1].priority, LOG_ERR);
    EXPECT_EQ(log.entries[2].priority, LOG_NOTICE);
    EXPECT_EQ(log.entries[2].text, "Session expired");
    EXPECT_EQ(log.entries[3].text, "");
    EXPECT_EQ(log.entries[4].text.rfind("pointer 0x", 0), 0u) << log.entries[4].text;
    for (const auto& entry : log.entries) EXPECT_EQ(entry.identity, "Corvex PKCS11");
}

TEST_F(LogEventTest, WriteMapsTypesToPriorities) {
    LogEvent events(L"Corvex PKCS11");
    const std::pair<int, int> table[] = {{0, LOG_ERR}, {1, LOG_WARNING}, {2, LOG_NOTICE}, {7, LOG_NOTICE}};
    for (const auto& [type, priority] : table) {
        EXPECT_TRUE(events.write(static_cast<LogEvent::Type>(type), "50% done %s"));
        EXPECT_EQ(log.entries.back().priority, priority) << type;
        EXPECT_EQ(log.entries.back().text, "50% done %s");
    }
}

TEST(LogEventSystem, WritesToTheRealSystemLog) {
    // Without a sink the entries go to syslog; a missing log daemon is no error.
    LogEvent events(L"Corvex PKCS11 test");
    EXPECT_TRUE(events.writeInformationEvent("event log test entry %d", 1));
}
