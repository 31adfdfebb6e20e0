// libFuzzer target over what the stack builder keeps of a secure-channel request and of the
// card's verdict on the code given (SmApduStackMgr's refusals and cancels by card insertion):
// every input is a card insertion of its own, an emulated PACE chip in a reader of the scripted
// PC/SC service, whose answers the input changes, with the shared cache and the stand-in UI host
// ("corvex-uihost" beside the fuzzer) as the library has them. Two tokens of the card, one after
// the other over the same connection, each send one command that needs the channel: the first
// asks the user, the second asks again after a refusal or a wrong code, or not after a cancel.
//
// Head (cardemu::FuzzInput): byte 0 the host's reply to the first request (bits 0-1) and to the
// second (bits 2-3): 0 the card's access number, 1 a wrong one, 2 the dialog cancelled, 3 the
// head's bytes after byte 0 as the reply's text (up to a zero byte); bit 4 the card keeps no try
// counter for the number; bit 5 the second token asks for the channel again first, as a log-in
// after a cancel does. Then the patch script changes the card's answers
// (cardemu/PatchedCard.h).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/PaceCard.h"
#include "cardemu/PatchedCard.h"
#include "chipcore/framework-crypto-secure/MemoryProtection.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/smstackmgr/SmApduStackMgr.h"
#include "pkcs11/uimanager/UIManager.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvex::pkcs11::ApduLoggingLayer;
using corvex::pkcs11::CtxManager;
using corvex::pkcs11::SmApduStackMgr;

constexpr const char* kReader = "Fuzz Reader 00 00";
constexpr const char* kCan = "123456";

cardemu::FakePcsc& pcsc() { return cardemu::FakePcsc::ofProcess(kReader); }

// Settings, memory protection and the reader, once for the process. The cache objects are the
// process's own, and gone after each input (the last handle closes them).
struct Setup {
    corvex::pkcs11::ScReaderManager readers;
    corvex::pkcs11::UIManager ui;
    std::string prefix = "fz" + std::to_string(::getpid()) + "_smv_";

    Setup() {
        pcsc();
        chipcore::crypto::setMemoryProtectionSetting("8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B2B0D0E0F10111213",
                                                     "F0E1D2C3B4A5968778695A4B3C2D1E0F");
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "corvex.cfg";
        // Without a log. The prompt mutex is machine-wide: while a test elsewhere holds it a
        // request waits a few seconds at most, within the per-input time-out.
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs("<Settings><Property Name=\"LogLevel\">0</Property>"
                       "<Property Name=\"CredentialSMEntryTimeout\">5</Property></Settings>",
                       f);
            std::fclose(f);
        }
        corvex::pkcs11::gSettings = std::make_unique<corvex::pkcs11::Pkcs11Settings>(
            corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({path}));
        ::unlink(path.c_str());
        ::unsetenv("FAKE_UIHOST_LOG");
        ::setenv("FAKE_UIHOST_MODE", "scripted", 1);
        ::setenv("FAKE_UIHOST_DELAY_MS", "0", 1);
        readers.addReader(kReader);
    }
};

Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

// The host's reply for a request; true when it may give the card's number.
bool reply(int choice, const cardemu::FuzzInput& input) {
    std::string text;
    switch (choice) {
        case 0: text = std::string(R"({"code":0,"pin":")") + kCan + "\"}"; break;
        case 1: text = R"({"code":0,"pin":"654321"})"; break;
        case 2: text = R"({"code":1})"; break;
        default:
            for (std::size_t i = 1; i < input.headSize && input.head[i] != 0; ++i)
                text += static_cast<char>(input.head[i]);
            break;
    }
    ::setenv("FAKE_UIHOST_REPLY", text.c_str(), 1);
    return choice == 0 || choice == 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Setup& s = setup();
    const cardemu::FuzzInput input(data, size);
    const uint8_t mode = input.at(0);
    cardemu::PaceCard::Config config;
    config.protocol = "0.4.0.127.0.7.2.2.4.2.2";
    config.parameterId = 13;
    config.passwords = {{2, kCan}};
    config.announced = {2};
    if (!(mode & 0x10)) config.tries = {{2, 3}};
    auto card = std::make_unique<cardemu::PaceCard>(config);
    card->inner().setData(0x0101, {0x01, 0x02, 0x03});
    const cardemu::PaceCard& chip = *card;
    pcsc().insertCard(kReader, std::make_shared<cardemu::OwnedPatchedCard>(
                                   std::move(card), Bytes(input.script, input.script + input.scriptSize)));
    {
        CtxManager ctx(&s.readers, &s.ui, 0xFFFFFFFF, s.prefix);
        ctx.removeAll(kReader);
        auto reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
        if (reader->connect(3, false) == 0u) {
            bool numberGiven = false;
            for (int round = 0; round < 2; ++round) {
                numberGiven = reply((mode >> (2 * round)) & 3, input) || numberGiven;
                SmApduStackMgr mgr(kReader, &ctx, reader, std::make_unique<ApduLoggingLayer>(*reader, nullptr),
                                   chipcore::card::CardType::Ias, chipcore::card::CardProfile::Generic, true);
                if (round == 1 && (mode & 0x20)) mgr.retryRefusedChannel();
                std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
                const uint32_t rc = mgr.getStack()->transmit(
                    chipcore::iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false);
                // The command goes only over a channel set up with the card's number.
                if (rc == 0 && !numberGiven) __builtin_trap();
            }
        }
        reader->disconnect(0);
    }
    // Nothing but the channel's set-up is ever sent in clear.
    if (chip.plainCommands() != 0) __builtin_trap();
    pcsc().removeCard(kReader);
    return 0;
}
