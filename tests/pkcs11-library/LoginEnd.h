// The built library over a real pcscd with an emulated card in the vpcd reader, a stand-in UI
// host beside the library that notes each of its starts, and a count of the commands the card
// got: for the tests of what ends with a log-in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "core/TempDir.h"
#include "pkcs11-library/Pkcs11Module.h"
#include "pkcs11-library/SigningToken.h"

namespace corvex::test {

// Counts the commands the card gets, and keeps them.
class CountingCard : public cardemu::CardWrapper {
public:
    using CardWrapper::CardWrapper;
    cardemu::Bytes process(const cardemu::Bytes& apdu) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(apdu);
        }
        ++m_commands;
        return CardWrapper::process(apdu);
    }
    std::size_t commands() const { return m_commands; }
    // The commands from the one of that number on.
    std::vector<cardemu::Bytes> since(std::size_t mark) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_received.begin() + static_cast<std::ptrdiff_t>(std::min(mark, m_received.size())),
                m_received.end()};
    }

private:
    std::atomic<std::size_t> m_commands{0};
    mutable std::mutex m_mutex;
    std::vector<cardemu::Bytes> m_received;
};

class LoginEndTest : public ::testing::Test {
protected:
    static constexpr const char* kReader = cardemu::VpcdClient::kDefaultReader;

    void SetUp() override {
        ASSERT_FALSE(home.path().empty());
        // The host the library starts inherits it, and notes there each of its starts.
        ::setenv("FAKE_UIHOST_LOG", home.file("host.log").c_str(), 1);
    }
    void TearDown() override {
        eject();
        ::unsetenv("FAKE_UIHOST_LOG");
    }
    // The card in the reader (emulated here), the library initialised with the system's locks.
    void insert(const std::string& name) {
        chipcore::cache::SharedMemoryCache cache({kReader}, 0xFFFFFFFF);
        if (cache.isValid()) cache.removeAll(kReader);
        inner = cardemu::makeVpcdCard(name, "");
        ASSERT_NE(inner, nullptr) << name;
        card = std::make_shared<CountingCard>(inner);
        client = std::make_unique<cardemu::VpcdClient>(card);
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "is pcscd with vpcd running?";
        ASSERT_TRUE(module.loaded());
        f = module.functionList();
        ASSERT_NE(f, nullptr);
        CK_C_INITIALIZE_ARGS args{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
        ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
        initialized = true;
    }
    void eject() {
        if (initialized) f->C_Finalize(nullptr);
        initialized = false;
        if (client) {
            client->remove();
            cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
        }
        client.reset();
    }
    // The starts of the UI host so far.
    std::size_t hostStarts() const {
        const std::string log = chipcore::test::TempDir::read(home.file("host.log"));
        std::size_t n = 0;
        for (auto at = log.find("started"); at != std::string::npos; at = log.find("started", at + 1)) ++n;
        return n;
    }
    CK_SESSION_HANDLE open(CK_SLOT_ID slot) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    CK_STATE state(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }

    chipcore::test::TempDir home;
    Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
    bool initialized = false;
    std::shared_ptr<cardemu::Card> inner;
    std::shared_ptr<CountingCard> card;
    std::unique_ptr<cardemu::VpcdClient> client;
};

}  // namespace corvex::test
