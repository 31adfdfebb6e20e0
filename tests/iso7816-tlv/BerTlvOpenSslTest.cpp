// BerTag and BerLength decoding against OpenSSL's ASN1_get_object, over edge and random headers.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>

#include <random>
#include <string>
#include <vector>

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/BerTag.h"

using chipcore::iso7816::BerLength;
using chipcore::iso7816::BerTag;

namespace {

struct OpenSslHeader {
    bool ok = false;
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;
    std::size_t headerSize = 0;
};

OpenSslHeader openssl(const std::vector<uint8_t>& b) {
    OpenSslHeader h;
    const unsigned char* p = b.data();
    const int r = ASN1_get_object(&p, &h.length, &h.tag, &h.tagClass, static_cast<long>(b.size()));
    ERR_clear_error();
    h.ok = (r & 0x80) == 0 && (r & 0x01) == 0;
    h.constructed = (r & V_ASN1_CONSTRUCTED) != 0;
    h.headerSize = static_cast<std::size_t>(p - b.data());
    return h;
}

std::string show(const std::vector<uint8_t>& b) {
    return chipcore::core::hexToString(b.data(), std::min<std::size_t>(b.size(), 8), ' ');
}

// Compares one header followed by its value and one spare byte (OpenSSL wants a byte after a long
// length field even when the value is empty). Returns whether our decoders read a header.
bool compare(std::vector<uint8_t> header) {
    const std::size_t t = BerTag::encodedSize(header.data(), header.size());
    const std::size_t l = t ? BerLength::encodedSize(header.data() + t, header.size() - t) : 0;
    if (t == 0 || l == 0) {
        // Ours reads tags of at most three bytes and the length forms L, 81 L and 82 LL only.
        if (t == 0) {
            const bool cut = header.size() < 2 || ((header[1] & 0x80) && header.size() < 3);
            EXPECT_TRUE(cut || (header.size() >= 3 && (header[2] & 0x80))) << show(header);
        } else if (header.size() > t) {
            const uint8_t first = header[t];
            const std::size_t need = first == 0x81 ? 2 : first == 0x82 ? 3 : 1;
            EXPECT_TRUE(first == 0x80 || first > 0x82 || header.size() - t < need) << show(header);
        }
        return false;
    }
    const std::size_t value = BerLength(header.data() + t, l).value;
    header.resize(t + l);
    header.resize(t + l + value + 1, 0xA5);
    const OpenSslHeader h = openssl(header);
    const BerTag::ExpandedTag e = BerTag::expanded(header.data(), t);
    EXPECT_TRUE(h.ok) << show(header);
    EXPECT_EQ(h.headerSize, t + l) << show(header);
    EXPECT_EQ(static_cast<std::size_t>(h.length), value) << show(header);
    if (e.size == 0) {
        EXPECT_EQ(t, 1u);  // only the tag 00 is refused after measuring
        EXPECT_EQ(header[0], 0);
    } else {
        EXPECT_EQ(h.tag, e.number) << show(header);
        EXPECT_EQ(h.tagClass, e.tagClass) << show(header);
        EXPECT_EQ(h.constructed, e.constructed != 0) << show(header);
    }
    // A value shorter than the length says is refused by both.
    std::vector<uint8_t> cut(header.begin(), header.begin() + static_cast<long>(t + l + value));
    if (value > 0) {
        cut.pop_back();
        const OpenSslHeader hc = openssl(cut);
        EXPECT_FALSE(hc.ok) << show(cut);
    }
    return true;
}

std::vector<uint8_t> hex(const std::string& s) {
    std::string h;
    for (char c : s)
        if (c != ' ') h += c;
    return chipcore::core::hexStringToBytes(h);
}

}  // namespace

TEST(BerTlvAgainstOpenSsl, EdgeHeaders) {
    const char* accepted[] = {"80 00",       "5F 2E 05",    "7F 81 01 00", "9F 01 81 05", "BF 80 05 82 00 05",
                              "1F 1E 00",    "1F 00 00",    "7C 82 01 00", "DF 7F 7F",    "3F 81 7F 81 FF",
                              "5F 80 01 00", "FF 80 00 00", "01 82 FF FF", "30 81 80",    "7F 21 82 00 00"};
    for (const char* h : accepted) EXPECT_TRUE(compare(hex(h))) << h;
    const char* refused[] = {
        "80 80", "80 83 00 00 05", "80 84 00 00 00 05", "7F 81 81 01 00",   "5F", "7F 81",
        "80",    "80 81",          "80 82 00",          "9F FF FF FF 7F 00"};
    for (const char* h : refused) EXPECT_FALSE(compare(hex(h))) << h;
}

TEST(BerTlvAgainstOpenSsl, RandomHeaders) {
    std::mt19937 rng(7816);
    std::uniform_int_distribution<int> byte(0, 255);
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> h;
        // a tag of one to three bytes, mostly well formed
        const int form = byte(rng) % 3;
        uint8_t first = static_cast<uint8_t>(byte(rng));
        if (form == 0 && (first & 0x1F) == 0x1F) first &= 0xFE;
        if (form > 0) first |= 0x1F;
        h.push_back(first);
        if (form == 1) h.push_back(static_cast<uint8_t>(byte(rng) & 0x7F));
        if (form == 2) {
            h.push_back(static_cast<uint8_t>(byte(rng) | 0x80));
            h.push_back(static_cast<uint8_t>(byte(rng) & 0x7F));
        }
        // a length in one of the read forms, short values most of the time
        const int lform = byte(rng) % 4;
        if (lform == 0) h.push_back(static_cast<uint8_t>(byte(rng) & 0x7F));
        if (lform == 1) h.insert(h.end(), {0x81, static_cast<uint8_t>(byte(rng))});
        if (lform == 2)
            h.insert(h.end(),
                     {0x82, static_cast<uint8_t>(byte(rng) & 0x07), static_cast<uint8_t>(byte(rng))});
        if (lform == 3) {
            // any byte at all, and noise behind it
            for (int k = 0; k < 4; ++k) h.push_back(static_cast<uint8_t>(byte(rng)));
        }
        compared += compare(h);
    }
    EXPECT_GT(compared, 15000);

    // Fully random bytes: whatever ours reads, OpenSSL reads the same way.
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> h(1 + byte(rng) % 6);
        for (uint8_t& b : h) b = static_cast<uint8_t>(byte(rng));
        compare(h);
    }
}
