// The PKCS#15 content of the bench's IAS-ECC card: what a token reads from it.
#include "asn1/P15CardImage.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/PersonalDataCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"

namespace cardemu {

namespace dm = chipcore::datamodel;
namespace p15 = chipcore::iso7816_15;
using namespace p15image;

// Names the DF added below, its record in 2F00 and the base path given to keyDirectories, so a
// change here reaches all three.
const Bytes IasEccCard::kPkcs15Aid = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
// Goes out twice, in EF D003 behind a 5A tag and in the token information in 5032; both are built
// from this constant and so agree.
const Bytes IasEccCard::kSerialNumber = {0x43, 0x56, 0x58, 0x49, 0x41, 0x53, 0x00, 0x01};

// Both key pairs of withPkcs15 get these rules, and addKeyPairSdo puts them on the private half
// alone.
const Bytes IasEccCard::kUserKeyRules = {0xFB, 0x11, 0x11, 0x11, 0x11, 0x11, 0x00};

// Splits one key pair into two data objects with the same id: the private one holds the key and
// its access rules, the public one just the length. An id used before is overwritten. Takes
// m_mutex itself, so the caller must not hold it.
void IasEccCard::addKeyPairSdo(uint8_t id, PKey key, const Bytes& rules) {
    const bool rsa = EVP_PKEY_is_a(key.get(), "RSA");
    std::lock_guard<std::mutex> lock(m_mutex);
    Sdo priv;
    priv.cls = rsa ? 0x90 : 0x92;
    priv.id = id;
    priv.rules = rules;
    // RSA lengths are counted in bytes and the others in bits, so a 2048-bit RSA key and a 256-bit
    // EC key both end up as 256.
    priv.length = static_cast<int16_t>(rsa ? EVP_PKEY_get_bits(key.get()) / 8 : EVP_PKEY_get_bits(key.get()));
    priv.key = key;
    Sdo pub;
    pub.cls = rsa ? 0xA0 : 0xA2;
    pub.id = id;
    pub.length = priv.length;
    m_sdos[sdoTag(priv.cls, id)] = priv;
    m_sdos[sdoTag(pub.cls, id)] = pub;
    // The key is also filed under its id with the top bit set: ids 1 and 2 become 81 and 82, the
    // references that withPkcs15 hands to keyDirectories.
    storeKey(static_cast<uint8_t>(0x80 | id), key, 0);
}

// Builds the whole card: PINs first, then the directories computed from the fixture keys, the
// files that hold them, and last the key objects and card settings. extraAod is appended to the
// AOD as it comes, so it must be empty or hold complete encoded objects.
std::shared_ptr<IasEccCard> IasEccCard::withPkcs15(const Bytes& applet, const std::string& label,
                                                   const Bytes& extraAod, bool oaep, Protocol protocol) {
    auto card = std::make_shared<IasEccCard>(protocol, applet);
    // Stored as the AOD describes them: eight bytes, padded with FF.
    card->addPinSdo(0x02, pinBlock(kPuk), 2, 5);
    card->addPinSdo(0x01, pinBlock(kUserPin), 1, 3, 0x82);

    // Keys and certificates come from four files on disk, so the directories computed from them
    // change with the fixtures.
    const std::string fixtures = Pkcs15TestCard::defaultFixtures();
    const PKey rsaKey = privateKeyFromDer(readFixture(fixtures + "/rsa2048-key.der"));
    const PKey ecKey = privateKeyFromDer(readFixture(fixtures + "/ec256-key.der"));
    const Bytes rsaCertificate = readFixture(fixtures + "/rsa2048-cert.der");
    const Bytes ecCertificate = readFixture(fixtures + "/ec256-cert.der");

    // The reference 0x81 for the user PIN is the one set as userAuthenticationPin further down;
    // the two have to change together.
    Bytes aod = p15image::pin("User PIN", 0x01, {4, 5}, 0x81, "20260101120000Z", 0x02, 1);
    append(aod, p15image::pin("PUK", 0x02, {4, 5, 7}, 0x82, nullptr, 0, 2));
    append(aod, extraAod);
    dm::CardPath base;
    base.adfList.push_back(kPkcs15Aid);
    // The key pairs are the SDOs 81 and 82 (the PIN's references), their certificates 3401 and 3402.
    const KeyDirectories keys = keyDirectories(aod, base, rsaKey, ecKey, rsaCertificate, ecCertificate,
                                               {0x81, 0x82, 0x3401, 0x3402}, false, {{0x45, 0x01}, {0x45, 0x02}, "IAS "});
    const Bytes &prkd = keys.prkd, &pukd = keys.pukd, &cd = keys.cd;

    // Each entry points to a file id that is added to the PKCS#15 DF below. Renumbering one of
    // 4401 to 4404 here without its addEf leaves a directory that readers cannot find.
    Bytes od = odEntry(p15::CIOChoice::privateKeysCid, 0x4402);
    append(od, odEntry(p15::CIOChoice::publicKeysCid, 0x4403));
    append(od, odEntry(p15::CIOChoice::certificatesCid, 0x4404));
    append(od, odEntry(p15::CIOChoice::authObjectsCid, 0x4401));

    // Passed for the four directories listed in the OD; the certificates, the OD itself and the
    // token information are added without it.
    constexpr std::size_t kDirectorySize = 2048;
    // Tag 5A, one length byte, then the number: eight bytes of serial give a file of ten, starting
    // 5A 08. A single length byte is enough up to 127.
    Bytes serial = {0x5A, static_cast<uint8_t>(kSerialNumber.size())};
    serial.insert(serial.end(), kSerialNumber.begin(), kSerialNumber.end());
    card->addEf({}, 0xD003, serial);
    card->addEf({}, 0x2F00, dirRecord(kPkcs15Aid, label, {0x3F, 0x00, 0x50, 0x15}));
    card->addDf({}, kPkcs15Df, kPkcs15Aid);
    card->addEf({kPkcs15Df}, 0x5031, od);
    card->addEf({kPkcs15Df}, 0x5032, cardTokenInfo(kSerialNumber, label, oaep));
    card->addEf({kPkcs15Df}, 0x4401, aod, kDirectorySize);
    card->addEf({kPkcs15Df}, 0x4402, prkd, kDirectorySize);
    card->addEf({kPkcs15Df}, 0x4403, pukd, kDirectorySize);
    card->addEf({kPkcs15Df}, 0x4404, cd, kDirectorySize);
    card->addEf({kPkcs15Df}, 0x3401, rsaCertificate);
    card->addEf({kPkcs15Df}, 0x3402, ecCertificate);
    // Ids 1 and 2 must stay in step with the references 0x81 and 0x82 given to keyDirectories, or
    // the directories name keys the card does not have.
    card->addKeyPairSdo(0x01, rsaKey, kUserKeyRules);
    card->addKeyPairSdo(0x02, ecKey, kUserKeyRules);
    card->behaviour().userAuthenticationPin = 0x81;
    card->setExtendedLength(true);
    // Taken this late because addKeyPairSdo locks the same non-recursive mutex; holding it from
    // the start would deadlock. From here on the members are written directly.
    std::lock_guard<std::mutex> lock(card->m_mutex);
    // Files are created in the PKCS#15 DF after the user PIN; the DF is deleted by nobody.
    card->m_fileRules[{kPkcs15Df}] = {0x42, 0xFF, 0x11};
    // Matches the eight-byte padded form in which the PINs were stored at the top.
    card->m_pinBlock = 8;
    return card;
}

}  // namespace cardemu

namespace cardemu {

// 7F2E { 81 minutiae }: two minutiae of three bytes.
const Bytes IasEccCard::kFingerTemplate = {0x7F, 0x2E, 0x08, 0x81, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Starts from the withPkcs15 card, passing the fingerprint object in as the extra AOD entry, then
// adds the profile file, the eID data groups and the biometric state that notaryCommand works on.
std::shared_ptr<IasEccCard> IasEccCard::notary(const Bytes& applet) {
    p15::AuthenticationObjectChoice finger;
    finger.choiceId = p15::AuthenticationObjectChoice::biometricTemplateCid;
    finger.biometricTemplate = new p15::AuthenticationObjectBio();
    common(finger.biometricTemplate->commonObjectAttributes, "Finger", {0});
    finger.biometricTemplate->classAttributes.authId = octs({0x05});
    // The reference 0x91 appears three times: here, in the template bytes below and as the key in
    // m_biometric. VERIFY looks the template up by P2, so a client that follows the AOD finds it
    // just as long as they agree.
    finger.biometricTemplate->classAttributes.authReference = new p15::Reference(0x91);
    // The number of templates comes first as an INTEGER, so adding a second template means raising
    // this 1 too.
    Bytes templates = der(SNACC::AsnInt(1));
    append(templates, templateBytes(0x91, 8, 9));
    finger.biometricTemplate->typeAttributesBio.choiceId = p15::BiometricAttributes::bitGroupCid;
    finger.biometricTemplate->typeAttributesBio.bitGroup = octs(templates);
    auto card = withPkcs15(applet, "Corvex Notary", der(finger), true);
    // The profile information of the national eID profile (CBOR { "guid": ... }) and the card
    // holder's data groups in the eID data application, readable after the user PIN.
    const std::string guid = "AC4E1282-C03A-49C2-96CE-36187333ED02";
    // A map of one pair (A1), a four-letter text key (64) and a text value with a one-byte length
    // (78). The length 7 counts these bytes exactly, and the escape 64 ends before the g because g
    // is no hex digit. The GUID has 36 characters, so the length byte is 24 and the file takes 44
    // bytes.
    const std::string cbor = std::string("\xA1\x64guid\x78", 7) + static_cast<char>(guid.size()) + guid;
    const Bytes profile(cbor.begin(), cbor.end());
    card->addEf({kPkcs15Df}, 0xEE00, profile);
    const PersonalDataCard::Holder holder = PersonalDataCard::td3Holder();
    card->addDf({}, PersonalDataCard::kEidDf, PersonalDataCard::kEidAid);
    for (int n = 1; n <= 8; ++n) {
        // Groups 1 to 8 become the files 0101 to 0108.
        const auto fid = static_cast<uint16_t>(0x0100 + n);
        card->addEf({PersonalDataCard::kEidDf}, fid, PersonalDataCard::eidGroup(holder, n));
        card->protectEf({PersonalDataCard::kEidDf, fid}, 0x81, 0x81);
    }
    chipcore::iso7816::BiometricInfoTemplateGroup group;
    group.addBioInfo(chipcore::iso7816::BiometricType::Fingerprint, chipcore::iso7816::FingerPosition::RightPointer,
                     false);
    // Locked after withPkcs15 has released the same mutex, and just for the members written
    // directly.
    std::lock_guard<std::mutex> lock(card->m_mutex);
    card->m_notary = true;
    card->m_bitg = group.encoded().data();
    card->m_biometric[0x91] = kFingerTemplate;
    return card;
}

// Hands out a copy made under the lock. An empty result stands for no template, since
// notaryCommand refuses to enrol empty data.
Bytes IasEccCard::biometricReference(uint8_t reference) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_biometric.find(reference);
    return it == m_biometric.end() ? Bytes{} : it->second;
}

// Gets a command first and reports through handled whether it answered it, errors included;
// handled false with an empty result tells the caller to carry on. It touches m_bitg and
// m_biometric without locking, so the caller must hold m_mutex.
Bytes IasEccCard::notaryCommand(const Command& c, bool& handled) {
    handled = true;
    const uint16_t p1p2 = static_cast<uint16_t>((c.p1 << 8) | c.p2);
    const bool group = c.data.size() >= 2 && c.data[0] == 0x7F && c.data[1] == 0x61;
    if (c.ins == 0xA4 && c.p1 == 0x09) {
        // The absolute path from the MF.
        if (c.data.size() < 2 || c.data[0] != 0x3F || c.data[1] != 0x00) return sw(0x6A82);
        // The selection is repeated as P1 08 with the data unchanged. Naming the base class keeps
        // the rewritten command from being dispatched to an override again.
        Command fromMf = c;
        fromMf.p1 = 0x08;
        return FileSystemCard::execute(fromMf);
    }
    if (c.ins == 0xCB && p1p2 == 0x3FFF && group) {
        if (m_bitg.empty()) return sw(0x6A88);
        return deliver(m_bitg, c.hasLe, c.le);
    }
    if (c.ins == 0xDB && p1p2 == 0x3FFF && group) {
        // Stored with its 7F61 wrapper, so a later GET DATA returns the very bytes that were put.
        m_bitg = c.data;
        return sw(0x9000);
    }
    if (c.ins == 0x21) {
        // Attempts are counted before the lookup, so one against an unknown reference counts as
        // well.
        ++m_verifies;
        auto it = m_biometric.find(c.p2);
        if (it == m_biometric.end()) return sw(0x6A88);
        // A match means equal bytes. The answer 63C2 is fixed and no counter goes down, so
        // repeated mismatches do not block the reference.
        return sw(c.data == it->second ? 0x9000 : 0x63C2);
    }
    if (c.ins == 0x25 && c.p1 == 0x01) {
        if (c.data.empty()) return sw(0x6A80);
        // Enrols a template or replaces the one under the same reference; VERIFY compares with the
        // new one from then on.
        m_biometric[c.p2] = c.data;
        return sw(0x9000);
    }
    handled = false;
    return {};
}

}  // namespace cardemu
