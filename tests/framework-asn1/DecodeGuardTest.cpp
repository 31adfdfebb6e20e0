// The BER structure check in front of every decode of untrusted bytes.
#include <new>

#include "Asn1TestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-rfc3279/src/rfc3279.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "framework-asn1/fuzz/DecodeAll.h"

using namespace asn1test;
using chipcore::asn1rt::checkBer;

namespace {

Bytes nested(std::size_t levels) {
    Bytes b;
    for (std::size_t i = 0; i < levels; ++i) {
        b.push_back(0x30);
        b.push_back(0x80);
    }
    for (std::size_t i = 0; i < levels; ++i) {
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

TEST(DecodeGuard, AcceptsWellFormedBer) {
    const struct {
        const char* in;
        std::size_t length;
    } cases[] = {
        {"30 06 02 01 01 02 01 02", 8},
        {"30 06 02 01 01 02 01 02 FF FF", 8},  // only the first element counts
        {"30 80 02 01 01 24 80 04 01 AA 00 00 00 00", 14},
        {"05 00", 2},
        {"30 00", 2},
        {"7F 60 03 80 01 10", 6},
        {"1F 81 80 01 00", 5},
        {"04 81 01 AA", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(checkBer(hex(c.in)), c.length);
    }
    EXPECT_EQ(checkBer(nested(64)), 256u);
}

TEST(DecodeGuard, RejectsHostileStructure) {
    const struct {
        std::string in;
        const char* what;
    } cases[] = {
        {"", "BER element missing"},
        {"30", "BER length missing"},
        {"30 06 02 01 01 02 01", "BER length exceeds its enclosing element"},
        {"30 05 02 04 01 02 03 04", "BER length exceeds its enclosing element"},
        {"02 86 48 3D 00 00 00 00 00", "BER length too long"},
        {"02 84 7F FF FF FF 00", "BER length exceeds its enclosing element"},
        {"06 83 FF FF FF 2A", "BER length exceeds its enclosing element"},
        {"02 82 01", "BER length truncated"},
        {"02 FF", "BER length too long"},
        {"04 80 00 00", "BER indefinite length on a primitive element"},
        {"24 80 04 80 00 00 00 00", "BER indefinite length on a primitive element"},
        {"30 80 02 01 01", "BER end-of-contents missing"},
        {"06 00", "BER object identifier malformed"},
        {"30 04 06 02 2A 86", "BER object identifier malformed"},
        {"30 02 00 00", "BER end-of-contents outside an indefinite length"},
        {"1F 81 81 81 81 01 00", "BER tag too long"},
        {"1F 81", "BER tag truncated"},
        {"7F 60 04 A1 05 87 01 00 88 01 00", "BER length exceeds its enclosing element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Failure f = failure([&] { checkBer(hex(c.in)); });
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(f.code, 6005);
        EXPECT_EQ(f.what, c.what);
    }
    const Failure deep = failure([] { checkBer(nested(65)); });
    EXPECT_EQ(deep.what, "BER nesting too deep");
    // Deep definite-length nesting too.
    Bytes definite = hex("05 00");
    for (int i = 0; i < 70; ++i) {
        const std::size_t len = definite.size();
        Bytes outer = {0x30};
        if (len < 128) {
            outer.push_back(static_cast<std::uint8_t>(len));
        } else {
            outer.push_back(0x81);
            outer.push_back(static_cast<std::uint8_t>(len));
        }
        outer.insert(outer.end(), definite.begin(), definite.end());
        definite = outer;
    }
    EXPECT_EQ(failure([&] { checkBer(definite); }).what, "BER nesting too deep");
}

struct Thrower {
    void BDec(const SNACC::AsnBuf&, SNACC::AsnLen&) { throw std::bad_alloc(); }
};

TEST(DecodeGuard, EveryFailureBecomesTheRuntimesDecodeError) {
    // Lengths that make the runtime allocate absurdly or abort never reach it.
    for (const char* in : {"30 08 02 86 48 3D 00 00 00 00", "30 08 06 86 48 3D 00 00 00 00"}) {
        SCOPED_TRACE(in);
        const Failure f = failure([&] {
            chipcore::rfc3279::ECDSA_Sig_Value v;
            chipcore::asn1rt::safeBDec(v, hex(in));
        });
        EXPECT_EQ(f.code, 6005);
    }
    // The decoder cannot read past the checked element: an EXPLICIT wrapper of
    // length 0 does not take the SEQUENCE after it.
    const Failure outside = failure([] {
        chipcore::asn1::Kea_Dss_Parms v;
        chipcore::asn1rt::safeBDec(v, hex("A1 00 30 09 04 01 01 04 01 02 04 01 03"));
    });
    EXPECT_TRUE(outside.thrown);
    // Failures of the generated code pass unchanged.
    const Failure gen = failure([] {
        chipcore::rfc3279::ECDSA_Sig_Value v;
        chipcore::asn1rt::safeBDec(v, hex("30 03 02 01 01"));
    });
    EXPECT_EQ(gen.what, "SEQUENCE is missing non-optional root elmt (s)");
    // Anything else is turned into a decode error.
    const Failure other = failure([] {
        Thrower t;
        const Bytes in = hex("05 00");
        chipcore::asn1rt::safeBDec(t, in.data(), in.size());
    });
    EXPECT_TRUE(other.thrown);
    EXPECT_EQ(other.code, 6005);
    EXPECT_EQ(other.what.rfind("decoding failed: ", 0), 0u) << other.what;
}

// The fixtures, the fuzz corpus, the reproducers of fuzz findings and systematic damage to them run through every
// guarded decoder: each input either decodes or fails with a runtime exception
// (the sanitizer builds check that nothing else happens on the way).
TEST(DecodeGuard, CorpusReplay) {
    std::vector<Bytes> inputs;
    for (const auto& dir : {dataDir(), dataDir() / "corpus", dataDir() / "reproducers"}) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (e.is_regular_file() && (e.path().extension() == ".der" || dir != dataDir())) {
                inputs.push_back(readFile(e.path()));
            }
        }
    }
    ASSERT_GT(inputs.size(), 10u);
    int accepted = 0;
    std::size_t runs = 0;
    for (const Bytes& in : inputs) {
        accepted += asn1fuzz::decodeAll(in);
        ++runs;
        // Truncations, and each octet of the first 48 flipped in three ways.
        for (std::size_t cut = 0; cut < in.size(); cut += 1 + in.size() / 32) {
            asn1fuzz::decodeAll(std::span<const std::uint8_t>(in.data(), cut));
            ++runs;
        }
        for (std::size_t i = 0; i < in.size() && i < 48; ++i) {
            for (std::uint8_t x : {0x01, 0x20, 0x80}) {
                Bytes m = in;
                m[i] ^= x;
                asn1fuzz::decodeAll(m);
                ++runs;
            }
        }
    }
    EXPECT_GT(accepted, static_cast<int>(inputs.size()) / 2);
    EXPECT_GT(runs, 1000u);
}

}  // namespace
