// Puts an emulated card into the vpcd reader of a running pcscd, for scripts and client tests.
//
//   vpcd-card [--card NAME] [--port N] [--reader NAME] [--hold]
//
// Without --hold it reads commands, one a line, and answers each with one line:
//   insert   connect the card; "inserted" once PC/SC shows it present
//   remove   disconnect it; "removed" once PC/SC shows the reader empty
//   counts   "apdus N sent N received N": what the card was sent and answered
//   clear    zero the counts; "cleared"
//   quit     (or end of input) remove the card and exit
// A command that fails answers "error <reason>". With --hold the card is inserted, "inserted" is
// printed, and it stays until SIGINT or SIGTERM; the counts are printed on the way out.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "cardemu/VpcdClient.h"
#include "e2e/E2eCard.h"

namespace {

using namespace corvex::e2e;

// How long PC/SC may take to show an insertion or a removal.
constexpr std::chrono::seconds kSettle{15};

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

std::string countsLine(const CountingCard& card) {
    const ApduCounts c = card.counts();
    return "apdus " + std::to_string(c.apdus) + " sent " + std::to_string(c.bytesSent) + " received " +
           std::to_string(c.bytesReceived);
}

int usage() {
    std::cerr << "usage: vpcd-card [--card NAME] [--port N] [--reader NAME] [--hold]\ncards:";
    for (const std::string& n : cardNames()) std::cerr << ' ' << n;
    std::cerr << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = cardNames().front();
    std::string reader = cardemu::VpcdClient::kDefaultReader;
    uint16_t port = cardemu::VpcdClient::kDefaultPort;
    bool hold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hold") {
            hold = true;
        } else if ((a == "--card" || a == "--port" || a == "--reader") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--card") name = v;
            if (a == "--reader") reader = v;
            if (a == "--port") port = static_cast<uint16_t>(std::stoul(v));
        } else {
            return usage();
        }
    }
    std::shared_ptr<cardemu::Card> inner = makeCard(name);
    if (!inner) return usage();
    auto card = std::make_shared<CountingCard>(inner);
    cardemu::VpcdClient client(card, port);

    auto insert = [&]() -> std::string {
        if (!client.insert(10000)) return "error the vpcd driver does not accept (is pcscd with vpcd running?)";
        if (!cardemu::VpcdClient::waitForCard(reader, true, kSettle)) return "error PC/SC does not show the card in \"" + reader + "\"";
        return "inserted";
    };
    auto remove = [&]() -> std::string {
        client.remove();
        if (!cardemu::VpcdClient::waitForCard(reader, false, kSettle)) return "error PC/SC still shows a card in \"" + reader + "\"";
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
        while (!stopRequested) usleep(100000);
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
        } else if (line == "quit") {
            break;
        } else {
            std::cout << "error unknown command \"" << line << "\"" << std::endl;
        }
    }
    if (client.inserted()) remove();
    return 0;
}
