// Bounded mutation run: damaged copies of the fixtures and vectors go through
// every decoder of the eID modules; each either decodes (and then encodes and
// prints) or fails with the runtime's exception. Run under the sanitizers it
// catches reads beyond the input.
#include <cstdint>
#include <random>
#include <sstream>

#include "chipcore/framework-asn1/framework-asn1-romania-eid/src/romania-eid.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "chipcore/framework-asn1/framework-asn1-tr031xx/src/tr03111.h"
#include "framework-asn1/Asn1TestUtil.h"

using namespace asn1test;

namespace {

// Feeds damaged encodings to the eID decoders and puts whatever still decodes through printing,
// constraint checks, copying and encoding. The test edits a copy of a seed and passes it to all,
// which calls this function once per type, whatever type the seed was made for. Each call starts
// with a fresh object, so no state passes from one input to the next.
template <class T>
void exercise(const Bytes& in) {
    // Only SnaccException counts as an orderly refusal. Any other exception leaves the function
    // and fails the test. A partly decoded object is destroyed on the way out, so its cleanup is
    // exercised as well.
    try {
        T v;
        chipcore::asn1rt::safeBDec(v, in);
        std::ostringstream os;
        v.Print(os, 0);
        v.PrintXML(os, nullptr);
        SNACC::ConstraintFailList fails;
        v.checkConstraints(&fails);
        T copy(v);
        // Encoding the copy instead of the original also shows whether the copy is complete enough
        // to be used.
        encode(copy);
    } catch (const SNACC::SnaccException&) {
    }
}

// A decoder missing from this list is not covered by the mutation run, so a new type has to be
// added by hand.
void all(const Bytes& in) {
    namespace tr = chipcore::tr031xx;
    namespace ro = chipcore::romaniaeid;
    exercise<tr::SecurityInfos>(in);
    exercise<tr::SecurityInfo>(in);
    exercise<tr::PACEInfo>(in);
    exercise<tr::PACEDomainParameterInfo>(in);
    exercise<tr::ChipAuthenticationInfo>(in);
    exercise<tr::ChipAuthenticationDomainParameterInfo>(in);
    exercise<tr::ChipAuthenticationPublicKeyInfo>(in);
    exercise<tr::TerminalAuthenticationInfo>(in);
    exercise<tr::RestrictedIdentificationInfo>(in);
    exercise<tr::CardInfo>(in);
    exercise<tr::ExtCardInfoData>(in);
    exercise<tr::PrivilegedTerminalInfo>(in);
    exercise<tr::EIDSecurityInfo>(in);
    exercise<tr::PasswordInfo>(in);
    exercise<tr::OptionalPwdData>(in);
    exercise<tr::PSAInfo>(in);
    exercise<tr::PSPublicKeyInfo>(in);
    exercise<ro::DG01>(in);
    exercise<ro::DG05>(in);
    exercise<ro::DG07>(in);
    exercise<ro::DG10>(in);
    exercise<ro::DG14>(in);
    exercise<ro::DG17>(in);
}

TEST(Mutation, DecodersSurviveDamagedInput) {
    std::vector<Bytes> seeds = {
        readFile(dataDir() / "cardaccess.der"),
        readFile(dataDir() / "dg01.der"),
        readFile(dataDir() / "dg07.der"),
        readFile(dataDir() / "dg17.der"),
        hex("30 23 03 03 04 81 10 A0 03 02 01 01 A1 03 02 01 02 A2 00 83 01 04 84 01 06 85 01 08 86 01 0C 87 "
            "01 FF"
            " 88 01 00"),
        hex("30 2D A0 04 04 02 01 1D 81 03 32 2E 32 A2 1A 30 18 06 08 04 00 7F 00 07 03 01 02 31 0C 06 0A 04 "
            "00 7F"
            " 00 07 03 01 02 02 01 83 01 02 84 01 00"),
        hex("30 2E 06 08 04 00 7F 00 07 02 02 07 30 16 30 0B 06 09 60 86 48 01 65 03 04 02 01 30 07 30 05 02 "
            "01 01"
            " 04 00 30 0A 13 03 32 2E 30 13 03 35 2E 32"),
        hex("30 0D A0 0B 04 04 42 72 61 C8 04 03 99 6F 76"),
    };
    // The fixed seed makes every run produce the same edits, so a failing input can be reproduced.
    // Adding a seed or an rng call in the middle changes all inputs after it.
    std::mt19937 rng(20261221);
    for (const Bytes& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        all(seed);
        for (int round = 0; round < 1000; ++round) {
            Bytes m = seed;
            const int edits = 1 + static_cast<int>(rng() % 3);
            // The emptiness test protects the modulo by m.size() below. Truncation keeps at least
            // one octet.
            for (int e = 0; e < edits && !m.empty(); ++e) {
                const std::size_t at = rng() % m.size();
                switch (rng() % 4) {
                    case 0:
                        m[at] = static_cast<std::uint8_t>(rng());
                        break;
                    case 1:
                        m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                        break;
                    case 2:
                        // Cuts behind the chosen position: at 3 leaves four octets, and the last
                        // position leaves the input whole.
                        m.resize(at + 1);
                        break;
                    default:
                        // Shifts the rest by one octet, so enclosing length fields no longer fit
                        // their content.
                        m.insert(m.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
                        break;
                }
            }
            // With 8 seeds, 1000 rounds and the undamaged pass, the 23 decoders see 8008 inputs
            // each.
            all(m);
        }
    }
}

}  // namespace
