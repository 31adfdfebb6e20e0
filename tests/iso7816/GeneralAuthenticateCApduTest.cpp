#include "chipcore/iso7816/commands/GeneralAuthenticateCApdu.h"

#include <gtest/gtest.h>

#include <functional>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/AlgorithmReference.h"
#include "chipcore/iso7816/commands/GeneralAuthenticateCApduBuilder.h"
#include "chipcore/iso7816/commands/ReferenceDataQualifier.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::buffer;
using hexbytes::bytes;
using GA = GeneralAuthenticateCApduBuilder;

TEST(GeneralAuthenticateCApduBuilder, TemplateSetters) {
    const std::vector<uint8_t> x = bytes("0A 0B");
    struct Case {
        const char* name;
        std::function<void(GA&)> set;
        const char* expected;
    } cases[] = {
        // NIST SP 800-73-4: challenge request to the card authentication key
        {"PIV challenge request",
         [](GA& b) {
             b.oddIns(true)
                 .algorithmReference(AlgorithmReference(0x07))
                 .referenceDataQualifier(ReferenceDataQualifier(0x9A))
                 .challengeRequest()
                 .ne(256);
         },
         "00 87 07 9A 04 7C 02 81 00 00"},
        {"nothing", [](GA&) {}, "00 86 00 00"},
        {"response request", [](GA& b) { b.responseRequest(); }, "00 86 00 00 04 7C 02 82 00"},
        {"exponential request", [](GA& b) { b.exponentialRequest(); }, "00 86 00 00 04 7C 02 85 00"},
        {"exponential", [&](GA& b) { b.exponential(x.data(), 2); }, "00 86 00 00 06 7C 04 85 02 0A 0B"},
        {"external authentication", [&](GA& b) { b.externalAuthenticationResponse(buffer("0A 0B")); },
         "00 86 00 00 06 7C 04 82 02 0A 0B"},
        {"internal authentication", [&](GA& b) { b.internalAuthenticationRequest(x.data(), 2); },
         "00 86 00 00 08 7C 06 81 02 0A 0B 82 00"},
        {"key establishment", [&](GA& b) { b.keyEstablishmentRequest(buffer("0A 0B")); },
         "00 86 00 00 08 7C 06 81 02 0A 0B 82 00"},
        {"ephemeral public key", [&](GA& b) { b.ephemeralPublicKey(buffer("0A 0B")); },
         "00 86 00 00 06 7C 04 80 02 0A 0B"},
        {"terminal key", [&](GA& b) { b.terminalEphemeralPublicKey(x.data(), 2); },
         "00 86 00 00 06 7C 04 83 02 0A 0B"},
        {"explicit data wins", [&](GA& b) { b.challengeRequest().cdata(buffer("7C 00")); },
         "00 86 00 00 02 7C 00"},
        {"child twice", [&](GA& b) { b.challengeRequest().mappingData(x.data(), 2); }, "null"},
        {"response request twice",
         [&](GA& b) { b.responseRequest().internalAuthenticationRequest(x.data(), 2); }, "null"},
        {"chaining", [](GA& b) { b.commandChaining(true).cdata(buffer("7C 00")).ne(256); },
         "10 86 00 00 02 7C 00 00"},
        {"Ne stored unchanged", [](GA& b) { b.cdata(buffer("01")).ne(257); },
         "00 86 00 00 00 00 01 01 01 01"},
    };
    for (const Case& c : cases) {
        GA b;
        c.set(b);
        EXPECT_EQ(apdu(b.build()), c.expected) << c.name;
    }
}

TEST(GeneralAuthenticateCApduBuilder, SecondBuildSendsNoData) {
    GA b;
    b.challengeRequest().ne(256);
    EXPECT_EQ(apdu(b.build()), "00 86 00 00 04 7C 02 81 00 00");
    EXPECT_EQ(apdu(b.build()), "00 86 00 00 00");
    b.responseRequest();  // after the build the template is locked
    EXPECT_EQ(apdu(b.build()), "00 86 00 00 00");
}

TEST(GeneralAuthenticateCApduBuilder, ResponseOfAKeyAgreementIsHidden) {
    EXPECT_TRUE(GA().keyEstablishmentRequest(buffer("04 01")).build()->hideResponseData);
    EXPECT_FALSE(GA().internalAuthenticationRequest(buffer("04 01")).build()->hideResponseData);
}

// The four PACE steps as ICAO 9303-11 and BSI TR-03110 give them: the first three chained.
TEST(GeneralAuthenticateCApduBuilder, PaceSteps) {
    EXPECT_EQ(apdu(GA().commandChaining(true).cdata(buffer("7C 00")).ne(256).build()),
              "10 86 00 00 02 7C 00 00");

    std::vector<uint8_t> point(65, 0x5A);
    point[0] = 0x04;
    std::unique_ptr<GeneralAuthenticateCApdu> map =
        GA().commandChaining(true).mappingData(point.data(), 65).ne(256).build();
    const std::string mapped = apdu(map);
    EXPECT_EQ(mapped.substr(0, 3 * 9), "10 86 00 00 45 7C 43 81 41 ");
    EXPECT_EQ(map->getNc(), 0x45u);
    EXPECT_EQ(mapped.substr(mapped.size() - 2), "00");

    std::unique_ptr<GeneralAuthenticateCApdu> key =
        GA().commandChaining(true).terminalEphemeralPublicKey(point.data(), 65).ne(256).build();
    EXPECT_EQ(apdu(key).substr(0, 3 * 9), "10 86 00 00 45 7C 43 83 41 ");

    const std::vector<uint8_t> token = bytes("C2 B0 BD 78 D9 4B A8 66");
    EXPECT_EQ(apdu(GA().exponential(token.data(), token.size()).ne(256).build()),
              "00 86 00 00 0C 7C 0A 85 08 C2 B0 BD 78 D9 4B A8 66 00");
}
