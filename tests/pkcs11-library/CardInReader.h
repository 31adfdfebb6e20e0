// An emulated card in the vpcd reader for the length of a test, and the bytes of a fixture file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cardemu/Card.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"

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

// Each test: the reader's shared cache emptied, then a new card of type C in the reader, taken
// out again after the test.
template <class C>
class FreshCardInReader : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reader = cardemu::VpcdClient::kDefaultReader;
        chipcore::cache::SharedMemoryCache cache({reader}, 0xFFFFFFFF);
        if (cache.isValid()) cache.removeAll(reader);
        card = std::make_shared<C>();
        inReader = std::make_unique<CardInReader>(card, reader);
        ASSERT_TRUE(inReader->inserted) << "is pcscd with vpcd running?";
    }
    void TearDown() override { inReader.reset(); }
    std::shared_ptr<C> card;
    std::unique_ptr<CardInReader> inReader;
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
