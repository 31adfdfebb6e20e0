// The notary card: the exact commands of its card object (path selection, biometric group,
// security-environment references, applet versions) and the biometric operations of its service
// against a scripted card.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "card-iasecc/IasBench.h"
#include "chipcore/card/ferro/FerroService.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"

using namespace iastest;
using chipcore::ferro::FerroCard;
using chipcore::ferro::FerroService;
namespace dm = chipcore::datamodel;
using M = dm::CryptoMechanism;

namespace {

const chipcore::iso7816::Aid kApplet(bytes("A0 00 00 09 5E 03 0C 60 00 00 00 FE 00 00 05 00"));

// The members are built in the order they are declared, and that order matters: the stack refers
// to the card and the card object holds a pointer to the stack. Each instance starts with an empty
// command log.
struct Scripted {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack{card, 2};
    FerroCard ferro{&stack, kApplet, kApplet, chipcore::card::CardProfile{}};
};

// The i-th command the card received, counted from 0, as hex text. A command that was not sent
// gives an empty string, so a comparison fails cleanly instead of reading past the end of the log.
std::string sentAt(const cardemu::ScriptedCard& card, std::size_t i) {
    return i < card.received().size() ? hex(card.received()[i]) : "";
}

// A group of two fingers, references 1 and 2.
Bytes twoFingers() {
    chipcore::iso7816::BiometricInfoTemplateGroup group;
    group.addBioInfo(chipcore::iso7816::BiometricType::Fingerprint, chipcore::iso7816::FingerPosition::RightThumb,
                     false);
    group.addBioInfo(chipcore::iso7816::BiometricType::Fingerprint, chipcore::iso7816::FingerPosition::RightPointer,
                     false);
    return group.encoded().data();
}

}  // namespace

TEST(FerroCard, SelectsByAbsolutePath) {
    Scripted s;
    s.card.answer(bytes("90 00"));
    // The path is given without the master file. The command carries 3F 00 in front of it, so four
    // path bytes become a data length of 06.
    EXPECT_EQ(s.ferro.selectPath(chipcore::iso7816::Path(bytes("50 15 44 01"))), 0u);
    EXPECT_EQ(sentAt(s.card, 0), hex(bytes("00 A4 09 0C 06 3F 00 50 15 44 01")));
    // With an FCI buffer: the FCP form first, the plain form after 6A86.
    s.card.answer(bytes("6A 86"));
    s.card.answer(bytes("90 00"));
    // Starts with one byte so that the emptiness check at the end means something: the plain
    // SELECT returns no FCP, and the old content must not survive it.
    Buffer fcp(bytes("01"));
    EXPECT_EQ(s.ferro.selectPath(chipcore::iso7816::Path(bytes("50 15")), fcp), 0u);
    // Index 1, since the log still holds the SELECT from the first half of the test. The eleven
    // characters cover the four header bytes, CLA to P2.
    EXPECT_EQ(sentAt(s.card, 1).substr(0, 11), "00 A4 09 04");
    EXPECT_EQ(sentAt(s.card, 2), hex(bytes("00 A4 09 0C 04 3F 00 50 15")));
    EXPECT_TRUE(fcp.empty());
}

TEST(FerroCard, BiometricGroupCommands) {
    Scripted s;
    std::unique_ptr<chipcore::iso7816::BiometricInfoTemplateGroup> group;
    s.card.answer(bytes("90 00"));
    // A success status without any data is still an error for the reader, and the caller's pointer
    // stays null.
    EXPECT_EQ(s.ferro.getBITG(group), 0xA0020014u);
    EXPECT_EQ(group, nullptr);
    EXPECT_EQ(sentAt(s.card, 0), hex(bytes("00 CB 3F FF 02 7F 61 00")));
    Bytes answer = twoFingers();
    // The card stack takes the status word from the end of the answer, so 90 00 has to follow the
    // encoded group.
    answer.push_back(0x90);
    answer.push_back(0x00);
    s.card.answer(answer);
    ASSERT_EQ(s.ferro.getBITG(group), 0u);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getTemplates().size(), 2u);
    s.card.answer(bytes("90 00"));
    EXPECT_EQ(s.ferro.putBITG(*group), 0u);
    // Commands 0 and 1 were the two reads, so the PUT DATA is number 2.
    EXPECT_EQ(sentAt(s.card, 2).substr(0, 11), "00 DB 3F FF");
    // New reference data: nothing is sent without data.
    EXPECT_EQ(s.ferro.changeReferenceBiometricData(0x03, nullptr), 0xA002000Bu);
    // Still two reads and one write: the refused call above added nothing to the log.
    EXPECT_EQ(s.card.received().size(), 3u);
}

TEST(FerroCard, SecurityEnvironmentReferences) {
    // The MSE SET that precedes a PSO: COMPUTE DIGITAL SIGNATURE or a PSO DECIPHER.
    const struct {
        M mechanism;
        bool decipher;
        const char* reference;
    } cases[] = {
        {M::Sha256RsaPkcs, false, "80 01 42"},
        {static_cast<M>(0x46), false, "80 01 32"},
        {static_cast<M>(0x43), false, "80 04 FF 14 02 00"},
        {static_cast<M>(0x45), false, "80 04 FF 16 02 00"},
        {M::RsaPkcs, true, "80 01 1A"},
        {static_cast<M>(0x09), true, "80 04 FF 34 02 00"},
        {static_cast<M>(0x80000001), true, "80 01 2A"},
    };
    // A new card for every row keeps the MSE SET at index 0. The first answer is for that command,
    // the second, two data bytes and 90 00, for the PSO. The results of the calls are not
    // compared, as the rows are about the reference alone.
    for (const auto& c : cases) {
        Scripted s;
        s.card.answer(bytes("90 00"));
        s.card.answer(bytes("01 02 90 00"));
        Buffer out;
        if (c.decipher)
            s.ferro.decipherRsaPsoDec(0x81, c.mechanism, Buffer(Bytes(256, 0x11)), out);
        else
            s.ferro.signRsaPsoCDS(0x81, c.mechanism, false, Buffer(Bytes(32, 0x22)), out);
        // Stops the test here if nothing was sent, before the search below looks at the first
        // command.
        ASSERT_FALSE(s.card.received().empty());
        // Looks for the whole data object, tag 80 with its length and value, anywhere in the
        // command. A reference with the right value but the wrong length, 01 instead of 04, is
        // therefore not found.
        EXPECT_NE(sentAt(s.card, 0).find(hex(bytes(c.reference))), std::string::npos)
            << static_cast<uint32_t>(c.mechanism) << " " << sentAt(s.card, 0);
    }
    // A mechanism outside the tables ends the command before anything is sent.
    Scripted s;
    Buffer out;
    // RsaPkcs has a row above for deciphering but is refused for signing, so a mechanism has to be
    // checked for each of the two directions separately.
    EXPECT_EQ(s.ferro.signRsaPsoCDS(0x81, M::RsaPkcs, false, Buffer(Bytes(32, 0x22)), out), 0xA0020012u);
    EXPECT_TRUE(s.card.received().empty());
}

TEST(FerroCard, AppletVersions) {
    Scripted s;
    const struct {
        const char* prefix;
        std::size_t length;
        uint32_t status;
        uint32_t version;
    } cases[] = {
        {"41 76 92 FF", 20, 0, 100},
        {"41 76 93 FF", 20, 0, 100},
        {"41 92 61 FF", 20, 0, 101},
        {"41 76 93 FF", 19, 0xA0020000, 7},
        {"41 00 00 FF", 20, 0xA0020000, 7},
    };
    for (const auto& c : cases) {
        Bytes answer = bytes(c.prefix);
        // Pads the four prefix bytes with zeros up to the row's length, so 20 means 4 + 16. The
        // prefix 41 76 93 FF is accepted at 20 bytes and refused at 19, which shows that the
        // length counts as well as the prefix.
        answer.resize(c.length, 0);
        // A marker value: the refused rows expect 7 again, so a failed parse must leave the
        // caller's version alone.
        uint32_t version = 7;
        EXPECT_EQ(s.ferro.parseGetAppletResponse(answer, version), c.status) << c.prefix;
        EXPECT_EQ(version, c.version) << c.prefix;
    }
    // The check fails without asking the card, as the empty log on the next line shows.
    EXPECT_EQ(s.ferro.checkAppletQume(), 0xA0020000u);
    EXPECT_TRUE(s.card.received().empty());
}

TEST(FerroService, EnrolmentKeepsTheOtherFingers) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card, 2);
    FerroService service(&stack, kApplet, chipcore::iso7816::Aid(), chipcore::card::CardProfile{});
    // The credential's own reference is 0x90, while the templates in the group on the card carry 1
    // and 2. The enrolment below must work with the numbers from the card.
    dm::BiometricCredential finger(dm::Credential::SecretType::Fingerprint, dm::Credential::SecretPurpose::UserPin, 5,
                                   0x90, "Fingers", false);
    finger.setBioInfoList({{0x90, dm::Credential::eBioType::Fingerprint, dm::Credential::eBioSubType::RightThumb},
                           {0x90, dm::Credential::eBioType::Fingerprint, dm::Credential::eBioSubType::RightIndex}});
    auto sample = secret(std::string("\x01\x02\x03\x04\x05\x06", 6));

    // A sub-type that is no finger: refused before any command.
    EXPECT_EQ(service.changeBioCredential(finger, static_cast<dm::Credential::eBioSubType>(7), sample.get()),
              0xA002000Au);
    EXPECT_TRUE(card.received().empty());

    // The card's answer to the group read, with its status word. The answers that follow are used
    // up in order, so they must match the order of the service's commands: select, read, write,
    // change.
    Bytes group = twoFingers();
    group.push_back(0x90);
    group.push_back(0x00);
    card.answer(bytes("90 00"));  // SELECT MF
    card.answer(group);           // the group: references 1 and 2
    card.answer(bytes("90 00"));  // the group written back
    card.answer(bytes("90 00"));  // the new reference data
    // The left index finger is neither of the two already enrolled, so it needs a new template and
    // not a replacement. The result of the call is not compared; the commands sent are what
    // counts.
    service.changeBioCredential(finger, dm::Credential::eBioSubType::LeftIndex, sample.get());
    // Guards the fixed indices 2 and 3 used below.
    ASSERT_GE(card.received().size(), 4u);
    const Bytes put = card.received()[2];
    ASSERT_EQ(hex(Bytes(put.begin(), put.begin() + 4)), hex(bytes("00 DB 3F FF")));
    // Skips the four header bytes and the length byte, so the group starts at offset 5. Decoding
    // it again checks the templates themselves and not just the command header.
    auto written = chipcore::iso7816::BiometricInfoTemplateGroup::fromEncoded(Buffer(Bytes(put.begin() + 5, put.end())));
    ASSERT_NE(written, nullptr);
    std::vector<int> references;
    for (const auto& t : written->getTemplates()) references.push_back(t.getReferenceQualifier());
    // References 1 and 2 are kept in their order and the new finger takes 3, the first number not
    // in use. A write with the new finger alone would drop the other two from the card.
    EXPECT_EQ(references, (std::vector<int>{1, 2, 3}));
    // P2 is 03, so the new reference data go to the template that was just added and not to an
    // existing finger.
    EXPECT_EQ(hex(Bytes(card.received()[3].begin(), card.received()[3].begin() + 4)), hex(bytes("00 25 01 03")));
}

TEST(FerroService, VerificationRetriesAfterReselection) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card, 2);
    FerroService service(&stack, kApplet, chipcore::iso7816::Aid(), chipcore::card::CardProfile{});
    dm::BiometricCredential finger(dm::Credential::SecretType::Fingerprint, dm::Credential::SecretPurpose::UserPin, 5,
                                   0x90, "Fingers", false);
    auto sample = secret(std::string("\x01\x02\x03", 3));
    // Three answers for three commands: the refused VERIFY, the SELECT and the second VERIFY. The
    // second one succeeds, and the caller sees 0 and nothing of the first refusal.
    card.answer(bytes("6A 80"));  // wrong parameters: the applet is selected again
    card.answer(bytes("90 00"));
    card.answer(bytes("90 00"));
    uint8_t tries = 0;
    EXPECT_EQ(service.authenticateBioCredential(finger, sample.get(), tries), 0u);
    ASSERT_EQ(card.received().size(), 3u);
    // The last header byte, 90, is the reference given to the credential above.
    EXPECT_EQ(hex(Bytes(card.received()[0].begin(), card.received()[0].begin() + 4)), hex(bytes("00 21 00 90")));
    EXPECT_EQ(hex(Bytes(card.received()[1].begin(), card.received()[1].begin() + 2)), hex(bytes("00 A4")));
    // The retry must repeat the first command byte for byte, biometric data included.
    EXPECT_EQ(card.received()[2], card.received()[0]);
    // Capabilities of the notary card.
    chipcore::card::CardCapabilities capabilities;
    EXPECT_EQ(service.getCardCapabilities(capabilities), 0u);
    EXPECT_EQ(capabilities.maxExtendedNe, 65536u);
    EXPECT_EQ(capabilities.maxRsaKeySize, 4096u);
    EXPECT_EQ(capabilities.keyEncodingVariant, 1u);
    EXPECT_EQ(service.getCardType(), chipcore::card::CardType::Ferro);
    // Without content the personal data are not the service's.
    chipcore::card::PersonalDataInfo info;
    // No content has been set on this service, so there is no profile to decide by.
    EXPECT_EQ(service.getCardHolderPersonalDataInfo(info), 0xA0020011u);
}

TEST(FerroService, PersonalDataThroughTheNationalProfileOnly) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card, 2);
    FerroService service(&stack, kApplet, chipcore::iso7816::Aid(), chipcore::card::CardProfile{});
    chipcore::card::PersonalDataInfo info;
    // Another profile: not the service's to read.
    auto other = std::make_unique<dm::SmartCard>("notary");
    other->setProfileGuid("5800F6C2-FBF1-49F9-8B5B-570F323B814E");
    // The service takes over the object. The second setCardContent below replaces it, so both
    // profiles are tried on the same service.
    service.setCardContent(std::move(other));
    EXPECT_EQ(service.getCardHolderPersonalDataInfo(info), 0xA0020011u);
    // The national eID profile, its GUID written in lower case: the data groups are asked for
    // (whatever the card answers, the profile reports 0).
    auto national = std::make_unique<dm::SmartCard>("notary");
    // The same GUID as the one read from the notary card in the golden test, there in upper case.
    // The profile must be recognised whatever the case of its letters.
    national->setProfileGuid("ac4e1282-c03a-49c2-96ce-36187333ed02");
    service.setCardContent(std::move(national));
    EXPECT_EQ(service.getCardHolderPersonalDataInfo(info), 0u);
}

TEST(FerroService, ContentAnalysisMatchesTheGoldenExport) {
    auto card = cardemu::IasEccCard::notary(kApplet.data());
    cardemu::CardStack stack(*card, 2);
    FerroService service(&stack, kApplet, chipcore::iso7816::Aid(), chipcore::card::CardProfile{});
    ASSERT_EQ(service.analyseCardContent(), 0u);
    std::string exported;
    service.exportProfile(FerroService::ProfileInfo::Content, exported);
    // The macro must expand to a string literal, because the compiler joins it to the file name.
    const std::string path = CORVEX_IASECC_DATA "/notary-content.json";
    // With the variable set, the export is written before the file is read back, so the comparison
    // then compares the export with itself. Run again without the variable to test against the
    // stored file. The temporary stream closes at the end of the statement, so the data are on
    // disk before the read.
    if (std::getenv("CORVEX_WRITE_GOLDEN")) std::ofstream(path) << exported;
    std::ifstream in(path);
    // A file that cannot be opened gives an empty string, and the comparison fails for any export
    // that has content.
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(exported, golden);
    // The notary profile has no administrator key; the national eID profile's GUID is read.
    EXPECT_EQ(service.getCredentials().find(0xF2), service.getCredentials().end());
    EXPECT_EQ(service.getCardObjects()->getProfileGuid(), "AC4E1282-C03A-49C2-96CE-36187333ED02");
}

TEST(FerroService, CofactorWidthOfEcKeys) {
    // The h component of a P-256 public key (cofactor 1): two bytes for IAS-ECC, one for the
    // notary card.
    const struct {
        bool notary;
        const char* cofactor;
    } cases[] = {{false, "87 02 00 01"}, {true, "87 01 01"}};
    for (const auto& c : cases) {
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card, 2);
        // Held through the base class, so both variants run through the same createEccKey call.
        // Declared after the stack, the service is destroyed before the stack it points to.
        std::unique_ptr<chipcore::ias::IasService> service;
        if (c.notary)
            service = std::make_unique<FerroService>(&stack, kApplet, chipcore::iso7816::Aid(), chipcore::card::CardProfile{});
        else
            service = std::make_unique<chipcore::ias::IasService>(&stack, kApplet, chipcore::iso7816::Aid(),
                                                                  chipcore::card::CardProfile{});
        // More answers than the eight commands need, so a command too many shows up in the count
        // below and not as a card without an answer.
        card.answerRepeatedly(bytes("90 00"), 20);
        dm::CardPath path;
        path.id = 0x83;
        // The domain parameters are given as the object identifier of P-256, 1.2.840.10045.3.1.7.
        // The service has to supply the curve values, the cofactor among them, by itself.
        dm::EcPublicKeyObject key(Bytes{0x01}, path, dm::KeyPropertySet(), dm::KeyOperationSet(),
                                  bytes("06 08 2A 86 48 CE 3D 03 01 07"), "ec", false, false, false, true);
        key.setKeySize(256);
        ASSERT_EQ(service->createEccKey(&key), 0u) << c.notary;
        bool found = false;
        // Searches all commands for the cofactor object. Neither expected string contains the
        // other, so a service that uses the wrong width does not pass.
        for (const auto& apdu : card.received()) found = found || hex(apdu).find(hex(bytes(c.cofactor))) != std::string::npos;
        EXPECT_TRUE(found) << c.notary;
        // DOCP, algorithm, p, a, b, G, n, h; no point.
        EXPECT_EQ(card.received().size(), 8u) << c.notary;
    }
}
