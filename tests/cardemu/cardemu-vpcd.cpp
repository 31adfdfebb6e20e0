// Puts an emulated card into the vpcd reader of a running pcscd and serves it until killed
// (SIGINT or SIGTERM remove the card first): for shell-level clients and demonstrations.
//   cardemu-vpcd --card pkcs15 [--port 35963] [--fixtures DIR]
// The PKCS#15 card's PINs are those documented in Pkcs15TestCard.h.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdClient.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

int usage() {
    std::fprintf(stderr, "usage: cardemu-vpcd --card pkcs15 [--port N] [--fixtures DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind, fixtures = cardemu::Pkcs15TestCard::defaultFixtures();
    long port = cardemu::VpcdClient::kDefaultPort;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--card") {
            kind = argv[++i];
        } else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (!end || *end || port <= 0 || port > 65535) return usage();
        } else if (arg == "--fixtures") {
            fixtures = argv[++i];
        } else {
            return usage();
        }
    }
    if (kind != "pkcs15") return usage();
    std::shared_ptr<cardemu::Card> card;
    try {
        card = std::make_shared<cardemu::Pkcs15TestCard>(fixtures);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cardemu-vpcd: %s\n", e.what());
        return 1;
    }
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    cardemu::VpcdClient client(card, static_cast<uint16_t>(port));
    if (!client.insert()) {
        std::fprintf(stderr, "cardemu-vpcd: no vpcd driver on 127.0.0.1:%ld\n", port);
        return 1;
    }
    std::printf("cardemu-vpcd: PKCS#15 card inserted\n");
    std::fflush(stdout);
    while (!stopping && client.inserted()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.remove();
    return 0;
}
