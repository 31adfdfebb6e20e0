// Puts an emulated card into the vpcd reader of a running pcscd, for scripts, client tests and
// demonstrations.
//
//   cardemu-vpcd [--card NAME] [--port N] [--reader NAME] [--fixtures DIR] [--hold]
//   cardemu-vpcd --admin-key    prints the test administration key of the "iasecc-admin" card, as
//                               the manager's card-administration key file holds it
// The port is $VPCD_PORT when set, else the vpcd default, unless --port names one.
//
// NAME is a row of VpcdCards.h ("pkcs15", the default, "iso", "piv", "piv-t0", "piv-kwe", "ebadge", "piv-sm",
// "piv-sm2", "iasecc", "iasecc-admin", "notary", "veritra" or "icao");
// DIR the card's keys and certificates. Without --hold it reads commands, one a line, and answers each with one line:
//   insert   connect the card; "inserted" once PC/SC shows it present
//   remove   disconnect it; "removed" once PC/SC shows the reader empty
//   counts   "apdus N sent N received N": what the card was sent and answered
//   clear    zero the counts; "cleared"
//   log      "log N" and the N commands since the last clear, one a line: CLA INS P1 P2, the data
//            of a SELECT or GET DATA (of others only the length), "->" and the status word
//   file F.. (cards with a file system) "file HEX": the content of the EF whose path from the MF
//            the four-digit file identifiers F name ("file" alone for an empty one)
//   sm       (piv-sm cards) "protected N plain N secrets N": commands that came under secure
//            messaging, in clear, and secrets in clear; "sm clear" zeroes them ("cleared")
//   tamper on|off, downgrade on|off, pairing on|off   (piv-sm cards) the card's switches: a wrong
//            response MAC, an FCI without suite, the pairing code required (contactless)
//   quit     (or end of input) remove the card and exit
// A command that fails answers "error <reason>". With --hold the card is inserted, "inserted" is
// printed, and it stays until SIGINT or SIGTERM (or until the driver drops it); the counts are
// printed on the way out.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "cardemu/FileSystemCard.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/PivSmCard.h"
#include "cardemu/VpcdClient.h"
#include "cardemu/VpcdCards.h"

namespace {

using namespace cardemu;

// How long PC/SC may take to show an insertion or a removal.
constexpr std::chrono::seconds kSettle{15};

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

std::string countsLine(const CountingCard& card) {
    const ApduCounts c = card.counts();
    return "apdus " + std::to_string(c.apdus) + " sent " + std::to_string(c.bytesSent) + " received " +
           std::to_string(c.bytesReceived);
}

// "file F..": the content of the EF at that path as hex, or the error.
std::string fileLine(const std::shared_ptr<Card>& inner, const std::string& line) {
    auto card = std::dynamic_pointer_cast<FileSystemCard>(inner);
    if (!card) return "error the card has no file system";
    std::istringstream words(line.substr(4));
    FileSystemCard::FilePath path;
    std::string word;
    while (words >> word) {
        if (word.size() != 4 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return "error not a file identifier: " + word;
        path.push_back(static_cast<uint16_t>(std::stoul(word, nullptr, 16)));
    }
    if (path.empty() || !card->exists(path)) return "error no such file";
    std::string out = "file ";
    char hex[3];
    for (uint8_t b : card->content(path)) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The secure-messaging card's own commands; false for a line that is none of them.
bool smCommand(PivSmCard& card, const std::string& line) {
    if (line == "sm") {
        const PivSmCard::SmCounts c = card.smCounts();
        std::cout << "protected " << c.protectedCommands << " plain " << c.plainCommands << " secrets "
                  << c.plainSecrets << std::endl;
    } else if (line == "sm clear") {
        card.clearSmCounts();
        std::cout << "cleared" << std::endl;
    } else if (line == "tamper on" || line == "tamper off") {
        card.setTamperResponseMac(line == "tamper on");
        std::cout << line << std::endl;
    } else if (line == "downgrade on" || line == "downgrade off") {
        card.setDowngrade(line == "downgrade on");
        std::cout << line << std::endl;
    } else if (line == "pairing on" || line == "pairing off") {
        card.setPairingRequired(line == "pairing on");
        std::cout << line << std::endl;
    } else {
        return false;
    }
    return true;
}

int usage() {
    std::cerr << "usage: cardemu-vpcd [--card NAME] [--port N] [--reader NAME] [--fixtures DIR] [--hold]\ncards:";
    for (const std::string& n : vpcdCardNames()) std::cerr << ' ' << n;
    std::cerr << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = vpcdCardNames().front();
    std::string reader = VpcdClient::kDefaultReader;
    std::string fixtures;
    long port = VpcdClient::kDefaultPort;
    // A private pcscd beside other runs names its reader's port here (tools/private-pcscd).
    if (const char* env = std::getenv("VPCD_PORT")) {
        char* end = nullptr;
        const long p = std::strtol(env, &end, 10);
        if (*env && !*end && p > 0 && p <= 65535) port = p;
    }
    bool hold = false;
    if (argc == 2 && std::string(argv[1]) == "--admin-key") {
        static const char digits[] = "0123456789ABCDEF";
        for (unsigned char b : IasEccCard::kTestAdminKey) std::cout << digits[b >> 4] << digits[b & 15];
        std::cout << std::endl;
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hold") {
            hold = true;
        } else if ((a == "--card" || a == "--port" || a == "--reader" || a == "--fixtures") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--card") name = v;
            if (a == "--reader") reader = v;
            if (a == "--fixtures") fixtures = v;
            if (a == "--port") {
                char* end = nullptr;
                port = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end || port <= 0 || port > 65535) return usage();
            }
        } else {
            return usage();
        }
    }
    std::shared_ptr<Card> inner;
    try {
        inner = makeVpcdCard(name, fixtures);
    } catch (const std::exception& e) {
        std::cerr << "cardemu-vpcd: " << e.what() << '\n';
        return 1;
    }
    if (!inner) return usage();
    auto card = std::make_shared<CountingCard>(inner);
    VpcdClient client(card, static_cast<uint16_t>(port));

    auto insert = [&]() -> std::string {
        if (!client.insert(10000))
            return "error the vpcd driver does not accept on port " + std::to_string(port) +
                   " (is pcscd with vpcd running?)";
        if (!client.insertAndWait(reader, kSettle)) return "error PC/SC does not show the card in \"" + reader + "\"";
        return "inserted";
    };
    auto remove = [&]() -> std::string {
        client.remove();
        if (!VpcdClient::waitForCard(reader, false, kSettle)) return "error PC/SC still shows a card in \"" + reader + "\"";
        return "removed";
    };

    if (hold) {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        const std::string r = insert();
        std::cout << r << std::endl;
        if (r != "inserted") return 1;
        while (!stopRequested && client.inserted()) usleep(100000);
        std::cout << remove() << '\n' << countsLine(*card) << std::endl;
        return 0;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "insert") {
            std::cout << insert() << std::endl;
        } else if (line == "remove") {
            std::cout << remove() << std::endl;
        } else if (line == "counts") {
            std::cout << countsLine(*card) << std::endl;
        } else if (line == "clear") {
            card->clearCounts();
            std::cout << "cleared" << std::endl;
        } else if (line == "log") {
            const std::vector<std::string> lines = card->lines();
            std::cout << "log " << lines.size() << '\n';
            for (const std::string& l : lines) std::cout << l << '\n';
            std::cout << std::flush;
        } else if (line.rfind("file ", 0) == 0) {
            std::cout << fileLine(inner, line) << std::endl;
        } else if (auto sm = std::dynamic_pointer_cast<PivSmCard>(inner); sm && smCommand(*sm, line)) {
        } else if (line == "quit") {
            break;
        } else {
            std::cout << "error unknown command \"" << line << "\"" << std::endl;
        }
    }
    if (client.inserted()) remove();
    return 0;
}
