// libFuzzer target over the files the library reads at start: the first byte picks the XML
// configuration file (even) or the language file (odd), the rest is the file. The configuration
// is loaded as the library loads it and every setting is read through its typed accessor; the
// language file is parsed as the library parses it and its texts are looked up.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "chipcore/i10n/LocalizationManager.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/Pkcs11Settings.h"

namespace {

using corvex::pkcs11::Pkcs11Settings;

const std::string& scratchFile() {
    static const std::string path = [] {
        static char dir[] = "/tmp/corvex-settings-fuzz-XXXXXX";
        if (!mkdtemp(dir)) __builtin_trap();
        // The run's file and directory go when the fuzzer ends.
        std::atexit([] {
            std::remove((std::string(dir) + "/corvex.cfg").c_str());
            rmdir(dir);
        });
        return std::string(dir) + "/corvex.cfg";
    }();
    return path;
}

void readEverySetting(const Pkcs11Settings& s) {
    s.getLogPath();
    s.getLogLevel();
    s.getLanguageFile();
    s.allowUI();
    s.getCredentialDisplayMode();
    s.isPinPadEnabled();
    s.getPinPadTimeout();
    s.getPinTimeout();
    s.getSessionTimeout();
    s.isBiometricEnabled();
    s.getPinExpirationDays();
    s.getMaxPinHistorySize();
    s.isSMDisabled();
    s.isForceSMEnabled();
    s.getCredentialSMEntryTimeout();
    s.getCredentialSMRequestInterval();
    s.isCacheEnabled();
    s.getReaderShareMode();
    s.getReaderPreferredProtocols();
    s.getDefaultCardType();
    s.getDefaultCardProfile();
    s.getLanguage();
    s.getPaceCredential();
    s.getSMMode();
    // The card and reader lists, matched as at token creation.
    const uint8_t atr[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0};
    const chipcore::core::IntBuffer<uint8_t> a(atr, sizeof atr);
    s.getSmartCard(a);
    s.isExcludedCard(a);
    s.isAllowedReader("Fuzz Reader 00 00");
}

void configuration(const uint8_t* data, std::size_t size) {
    const std::string& path = scratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto configuration = corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({path});
    if (!configuration) __builtin_trap();
    const Pkcs11Settings settings(std::move(configuration));
    readEverySetting(settings);
}

void languageFile(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, true, false);
        const chipcore::i10n::LocalizationManager manager(document);
        for (const char* key : {"ok", "yes", "cancel", "pin_entry_title"}) {
            manager.getString(key);
            manager.getString(key, chipcore::i10n::FR_FR);
        }
    } catch (const std::exception&) {
        // A malformed document is refused with an exception, as the loader expects.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        languageFile(data + 1, size - 1);
    } else {
        configuration(data + 1, size - 1);
    }
    return 0;
}
