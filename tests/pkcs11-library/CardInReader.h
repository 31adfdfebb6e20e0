// An emulated card in the vpcd reader for the length of a test, and the bytes of a fixture file.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cardemu/Card.h"
#include "cardemu/VpcdClient.h"

namespace corvex::test {

// Inserts a card and takes it out again on every way out of the test.
struct CardInReader {
    explicit CardInReader(std::shared_ptr<cardemu::Card> card,
                          const std::string& reader = cardemu::VpcdClient::kDefaultReader)
        : client(std::move(card)), name(reader) {
        inserted = client.insertAndWait(name, std::chrono::seconds(15));
    }
    ~CardInReader() { remove(); }
    CardInReader(const CardInReader&) = delete;
    CardInReader& operator=(const CardInReader&) = delete;
    void remove() {
        if (!inserted) return;
        client.remove();
        cardemu::VpcdClient::waitForCard(name, false, std::chrono::seconds(15));
        inserted = false;
    }
    cardemu::VpcdClient client;
    std::string name;
    bool inserted = false;
};

// The whole file; empty when it cannot be read.
inline cardemu::Bytes fixtureBytes(const std::string& path) {
    cardemu::Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

}  // namespace corvex::test
