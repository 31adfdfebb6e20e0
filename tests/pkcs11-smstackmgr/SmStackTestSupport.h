// The fixture of the stack-builder tests: settings from a configuration file, the process
// logger, the shared cache under a per-test prefix and the stand-in UI host.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cache/CacheTestSupport.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/core/Process.h"
#include "core/TempDir.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/HostLocation.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11::smtest {

using chipcore::test::TempDir;
using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The client's card in that vpcd reader (once the card of a test before was seen gone) and a
// connection to it; null when either failed.
inline std::shared_ptr<chipcore::iso7816::SCardReader> connectedCard(cardemu::VpcdClient& client,
                                                                     const std::string& name) {
    cardemu::VpcdClient::waitForCard(name, false, std::chrono::seconds(15));
    if (!client.insertAndWait(name, std::chrono::seconds(15))) {
        ADD_FAILURE() << "no card in the vpcd reader";
        return nullptr;
    }
    auto reader = std::make_shared<chipcore::iso7816::SCardReader>(name, nullptr);
    if (reader->connect(3, false) != 0u) {
        ADD_FAILURE() << "no connection to the card";
        return nullptr;
    }
    return reader;
}

class SmStackTest : public cachetest::ProtectedTest {
protected:
    void SetUp() override {
        ProtectedTest::SetUp();
        ::setenv("FAKE_UIHOST_LOG", dir.file("host.log").c_str(), 1);
        ASSERT_EQ(::access(mainBundle().c_str(), X_OK), 0) << mainBundle();
    }
    void TearDown() override {
        gLogger.reset();
        gSettings.reset();
        for (const char* v : {"FAKE_UIHOST_MODE", "FAKE_UIHOST_REPLY", "FAKE_UIHOST_DELAY_MS"}) ::unsetenv(v);
        ProtectedTest::TearDown();
    }
    void configure(const std::string& properties) {
        TempDir::write(dir.file("corvex.cfg"), "<Settings>" + properties + "<Property Name=\"LogPath\">" + dir.path() +
                                                   "</Property><Property Name=\"LogLevel\">6</Property></Settings>");
        gSettings = std::make_unique<Pkcs11Settings>(
            ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
        // Kept across reconfigurations: the logging layers write to it.
        if (!gLogger) gLogger = std::make_unique<chipcore::core::Logger>(dir.path().c_str(), "sm", 6);
    }
    static std::string property(const std::string& name, const std::string& value) {
        return "<Property Name=\"" + name + "\">" + value + "</Property>";
    }
    // The user answers the CAN dialog with `value` (empty: the dialog is cancelled).
    static void user(const std::string& value, int delayMs = 0) {
        ::setenv("FAKE_UIHOST_MODE", "scripted", 1);
        ::setenv("FAKE_UIHOST_REPLY",
                 value.empty() ? R"({"code":1})" : (R"({"code":0,"pin":")" + value + "\"}").c_str(), 1);
        ::setenv("FAKE_UIHOST_DELAY_MS", std::to_string(delayMs).c_str(), 1);
    }
    // Dialogs of that command the UI host was asked for.
    int prompts(const std::string& command = "CANAuthentication") {
        std::istringstream log(TempDir::read(dir.file("host.log")));
        int n = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find("\"cmd\":\"" + command + "\"") != std::string::npos) ++n;
        return n;
    }
    // The requests of that command the UI host was asked for, in order (their JSON texts).
    std::vector<std::string> requests(const std::string& command) {
        std::istringstream log(TempDir::read(dir.file("host.log")));
        std::vector<std::string> found;
        for (std::string line; std::getline(log, line);)
            if (line.find("\"cmd\":\"" + command + "\"") != std::string::npos) found.push_back(line);
        return found;
    }
    // Everything this process logged.
    std::string log() {
        std::string all;
        char name[64];
        std::snprintf(name, sizeof(name), "%s_%08x.log", chipcore::core::Process::getExeName().c_str(),
                      static_cast<unsigned>(chipcore::core::Process::getProcessId()));
        return TempDir::read(dir.file(name));
    }
    std::string cached(CtxManager& ctx, const std::string& reader, const std::string& name) {
        Bytes value;
        ctx.getCredential(reader, name, value);
        return std::string(value.begin(), value.end());
    }

    TempDir dir;
    ScReaderManager readers;
    UIManager ui;
};

}  // namespace corvex::pkcs11::smtest
