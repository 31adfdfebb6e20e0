/*
 * Speaks to a PIV card in APDUs: the methods build commands for objects, files, authentication and
 * keys, pass them to send and map the status word. Under secure messaging send transmits on
 * m_card; otherwise it uses m_chaining, which splits long commands and sits on m_collection.
 * settleLength decides on extended lengths before the first plain command, and a refusal by the
 * card switches back to short ones. What is learnt about a card is shared within the process by
 * answer to reset, under gShortCardsMutex. getDataHead and getCredentialCounter go past send.
 */
#include "chipcore/card/piv/PivCard.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>

#include "chipcore/card/iso7816card/SecretValue.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/card/piv/PivTag.h"
#include "chipcore/iso7816/Atr.h"
#include "chipcore/iso7816/TransportCApdu.h"
#include "chipcore/iso7816/records/AtrInfo.h"
#include "chipcore/iso7816/tlv/DiscretionaryDo.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplate.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplateBuilder.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

namespace chipcore::piv {

using datamodel::CryptoMechanism;
using iso7816::BerTag;
using iso7816::CommandApduBuffer;
using Status = PivCard::Status;
using Buffer = PivCard::Buffer;

namespace {

constexpr uint8_t kGetDataTagList = 0xCB;
constexpr uint8_t kGetDataBerTag = 0xCA;
constexpr uint8_t kPutData = 0xDB;
constexpr uint8_t kGeneralAuthenticate = 0x87;
constexpr uint8_t kGenerateKeyPair = 0x47;
constexpr uint8_t kVerify = 0x20;
constexpr uint8_t kReadBinary = 0xB0;
constexpr uint8_t kUpdateBinary = 0xD6;
constexpr uint8_t kSelect = 0xA4;
// The smallest piece of command data EF.ATR/INFO may leave for extended lengths.
constexpr std::size_t kMinExtendedChunk = 16;
// More than any card's EF.ATR/INFO holds.
constexpr std::size_t kMaxAtrInfo = 1024;
// A short Le asks for at most 256 bytes, while a short Lc announces at most 255, hence the two
// different limits.
constexpr std::size_t kShortNe = 256;
constexpr std::size_t kShortChunk = 255;
constexpr std::size_t kT1Chunk = 65536;
// The chunk of key agreement and RSA generation on T=1 readers.
constexpr std::size_t kAgreementChunk = 975;
constexpr uint32_t kProtocolT1 = 2;

// The status-word tables of the PIV commands; what a table does not list maps to its default.
struct SwRow {
    uint16_t sw;
    Status status;
};
// 6985 is reported like 6982, so the caller sees a missing authentication in both cases.
const SwRow kPrivateKeyRows[] = {
    {0x9000, PivCard::kOk},
    {0x6982, PivCard::kSecurityStatusNotSatisfied},
    {0x6985, PivCard::kSecurityStatusNotSatisfied},
    {0x6A86, PivCard::kNotFound},
};
// 6A88 has a meaning of its own here; in the private key table it is not listed and becomes
// kGeneralError.
const SwRow kPublicKeyReadRows[] = {
    {0x9000, PivCard::kOk},
    {0x6A88, PivCard::kMechanismNotSupported},
    {0x6982, PivCard::kSecurityStatusNotSatisfied},
    {0x6985, PivCard::kSecurityStatusNotSatisfied},
};
const SwRow kPlainRows[] = {
    {0x9000, PivCard::kOk},
};

// N is deduced from the table, so a row can be added without touching a count. A word without a
// row gives kGeneralError.
template <std::size_t N>
Status lookup(const SwRow (&rows)[N], uint16_t sw) {
    for (const SwRow& r : rows)
        if (r.sw == sw) return r.status;
    return PivCard::kGeneralError;
}

Buffer tlv(int tag, const uint8_t* p, std::size_t n) {
    return iso7816::ImplicitOctetString(BerTag(tag), p, n).encoded();
}

// The sizes are summed first, so the result is allocated once; the return value of copy moves the
// write position on.
Buffer join(std::initializer_list<const Buffer*> parts) {
    std::size_t n = 0;
    for (const Buffer* b : parts) n += b->size();
    Buffer out(n);
    std::size_t at = 0;
    for (const Buffer* b : parts) at += b->copy(out.ptr() + at);
    return out;
}

// Empty data leaves the command without a data field, and ne 0 means that no answer data is
// expected.
CommandApduBuffer command(uint8_t ins, uint8_t p1, uint8_t p2, const Buffer& data, std::size_t ne) {
    CommandApduBuffer c(0x00, ins, p1, p2);
    if (data.size() != 0) c.setCData(data);
    c.setNe(ne);
    return c;
}

// PUT DATA 3FFF naming a key as 5C 02 reference algorithm, then the 53 object.
Buffer keyObject(uint8_t reference, uint8_t algorithm, const uint8_t* value, std::size_t n) {
    const uint8_t name[2] = {reference, algorithm};
    const Buffer list = tlv(0x5C, name, 2);
    const Buffer content = tlv(0x53, value, n);
    return join({&list, &content});
}

// Every mechanism the service runs with an RSA key: raw RSA, PKCS#1 v1.5 with its digests, PSS
// and OAEP; the key's size then gives the algorithm.
bool isRsaMechanism(uint32_t m) {
    switch (m) {
        case 0x1: case 0x3: case 0x4: case 0x5: case 0x6: case 0x8: case 0x9: case 0xD: case 0xE:
        case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
        case 0x80000001: case 0x80000002: case 0x80000003: case 0x80000004:
            return true;
        default:
            return m >= 0x40 && m <= 0x47;
    }
}

bool isEcMechanism(uint32_t m) {
    return (m >= 0x1041 && m <= 0x104A) || m == 0x1050;
}

// The cards (by answer to reset) that refused an extended command in this process.
std::mutex gShortCardsMutex;
// The set does no locking of its own: knownShort and useShortLength hold gShortCardsMutex around
// their access, and a new user must do so too.
std::set<std::vector<uint8_t>>& shortCards() {
    static std::set<std::vector<uint8_t>> cards;
    return cards;
}

bool knownShort(const std::vector<uint8_t>& atr) {
    std::lock_guard<std::mutex> lock(gShortCardsMutex);
    return shortCards().count(atr) != 0;
}

// The content of EF.ATR/INFO (as PivCard::readAtrInfo gives it) by answer to reset, as this
// process learnt it; under gShortCardsMutex.
std::map<std::vector<uint8_t>, std::vector<uint8_t>>& atrInfos() {
    static std::map<std::vector<uint8_t>, std::vector<uint8_t>> infos;
    return infos;
}

}  // namespace

// The size is looked up within the family of the mechanism: 384 gives EcP384 with an EC mechanism,
// but None with an RSA one. None is returned as a plain byte, with no error raised.
uint8_t toAlgoId(CryptoMechanism mechanism, uint64_t keySize) {
    const auto m = static_cast<uint32_t>(mechanism);
    AlgoId id = AlgoId::None;
    if (isRsaMechanism(m)) {
        switch (keySize) {
            case 1024: id = AlgoId::Rsa1024; break;
            case 2048: id = AlgoId::Rsa2048; break;
            case 3072: id = AlgoId::Rsa3072; break;
            case 4096: id = AlgoId::Rsa4096; break;
            default: break;
        }
    } else if (isEcMechanism(m)) {
        switch (keySize) {
            case 224: id = AlgoId::EcP224; break;
            case 256: id = AlgoId::EcP256; break;
            case 384: id = AlgoId::EcP384; break;
            case 521: id = AlgoId::EcP521; break;
            default: break;
        }
    }
    return static_cast<uint8_t>(id);
}

const PivCard::Bytes PivCard::AID_PIV = {0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};

// CardLevel has no table and goes to convertSW, which keeps distinctions that the tables fold into
// kGeneralError.
Status PivCard::mapStatus(Answer family, uint16_t sw) {
    switch (family) {
        case Answer::PrivateKey: return lookup(kPrivateKeyRows, sw);
        case Answer::PublicKeyRead: return lookup(kPublicKeyReadRows, sw);
        case Answer::Plain: return lookup(kPlainRows, sw);
        case Answer::CardLevel: break;
    }
    return convertSW(sw);
}

PivCard::PivCard(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid&, card::CardProfile)
    : Iso7816Card(stack), m_card(stack), m_appletAid(appletAid.ptr(), appletAid.ptr() + appletAid.size()) {
    // Without a stack the two layers stay null, and send answers kGeneralError before it would use
    // them.
    if (!stack) {
        m_chunk = kShortChunk;
        return;
    }
    m_atr = stack->getAtr().data();
    const iso7816::Atr atr(stack->getAtr());
    const bool t1 = stack->getProtocol() == kProtocolT1;
    const bool refused = knownShort(m_atr);
    // Three things are needed: T=1, an answer to reset that announces extended lengths, and no
    // earlier refusal by a card with the same answer to reset.
    m_extended = t1 && atr.announcesExtendedLength() && !refused;
    // The answer to reset only points to EF.ATR/INFO, so the question is left to settleLength and
    // the constructor sends no command for it.
    m_atrInfoPending = t1 && !m_extended && !refused && atr.announcesAtrInfo();
    m_masterFile = atr.hasMasterFile();
    m_chunk = m_extended ? kT1Chunk : kShortChunk;
    // Built first, because the chaining layer is put on top of it.
    m_collection = std::make_unique<iso7816::ResponseAggregationLayer>(*stack);
    m_chaining = std::make_unique<iso7816::CommandChainingLayer>(*m_collection, m_chunk, false);
    m_chaining->canUseExtendedLength(m_extended);
}

PivCard::~PivCard() = default;

bool PivCard::smOn() {
    return m_card && m_card->isSmOn();
}

std::size_t PivCard::getNe() {
    // Has to run first, as it may change m_extended.
    settleLength();
    return m_extended ? maxExtendedNe() : kShortNe;
}

void PivCard::settleLength() {
    // While secure messaging is on the flag stays set, so a later call in plain still does the
    // work.
    if (!m_atrInfoPending || !m_card || smOn()) return;
    // Cleared before readAtrInfo, whose own commands come back here through send; with the flag
    // still set they would recurse without end.
    m_atrInfoPending = false;
    Bytes record;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(gShortCardsMutex);
        auto it = atrInfos().find(m_atr);
        if (it != atrInfos().end()) {
            record = it->second;
            known = true;
        }
    }
    Bytes cached;
    // Asked even when the process already knows the record, because inCache also decides whether
    // m_storeAtrInfo has to fill the cache.
    const bool inCache = m_loadAtrInfo && m_loadAtrInfo(cached) && !cached.empty();
    if (!known) record = inCache ? cached : readAtrInfo();
    // No answer to the SELECT: short lengths now, and the card asked again by the next object.
    if (record.empty()) return;
    if (!inCache && m_storeAtrInfo) m_storeAtrInfo(record);
    {
        // Locked anew: the mutex is not held during the card read and the cache calls above.
        std::lock_guard<std::mutex> lock(gShortCardsMutex);
        atrInfos()[m_atr] = record;
    }
    applyAtrInfo(record);
}

// The first byte of the result is a marker: 01 is followed by the file's content, a lone 00 says
// that there is none. An empty result means that the selection got no answer. settleLength
// remembers the first two, so the file is not read again for the same answer to reset, but not the
// third.
PivCard::Bytes PivCard::readAtrInfo() {
    const Bytes none{0x00};
    // One transaction spans the selection, the reads and the return to the application, since
    // another file is current in between.
    iso7816::TransactionScope scope(*m_card, false);
    const std::vector<uint8_t> application = m_card->currentApplication();
    // From the master file by path, or below the current directory on a card without one.
    const uint8_t fid[2] = {0x2F, 0x01};
    Exchange e = send(command(kSelect, m_masterFile ? 0x08 : 0x02, 0x0C, Buffer(fid, 2), 0));
    if (!e.answered()) return {};
    // A failed selection leaves the application selected.
    if (e.sw() != 0x9000) return none;
    Bytes content{0x01};
    // A file of 300 bytes takes two reads: offset 0 brings 256 bytes, offset 256 (P1 01, P2 00)
    // the other 44, and the short piece ends the loop.
    for (std::size_t offset = 0; offset < kMaxAtrInfo;) {
        e = send(command(kReadBinary, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), Buffer(),
                         kShortNe));
        // A failed read ends the loop and keeps what came before it; 6282, the end of the file
        // reached early, still delivers its data.
        if (!e.answered() || (e.sw() != 0x9000 && e.sw() != 0x6282)) break;
        const Buffer data = e.response->getRData();
        content.insert(content.end(), data.ptr(), data.ptr() + data.size());
        if (data.size() < kShortNe || e.sw() == 0x6282) break;
        offset += data.size();
    }
    // Returns to the application that was current before, or else to the applet of the
    // constructor, or else to the PIV application, so that the caller's next command finds its
    // application selected.
    const std::vector<uint8_t>& aid = !application.empty() ? application : !m_appletAid.empty() ? m_appletAid : AID_PIV;
    selectApplication(iso7816::Aid(aid));
    return content.size() > 1 ? content : none;
}

void PivCard::applyAtrInfo(const Bytes& record) {
    // A lone 00 record stops here, which leaves the short lengths of the constructor in force.
    if (record.size() < 2 || record[0] != 0x01 || !m_chaining) return;
    // Content that does not parse says nothing: short lengths.
    const auto info = iso7816::AtrInfo::fromEncoded(Buffer(record.data() + 1, record.size() - 1));
    // A maximum that leaves no room for a command's data is no offer either.
    if (!info || !info->extendedLength() || info->maxNc() < kMinExtendedChunk) return;
    m_extended = true;
    // An announced maximum below 256 is raised to 256, the size a short command can ask for
    // anyway.
    m_maxNe = std::max(kShortNe, info->maxNe());
    if (info->maxCommand) {
        // Longer commands go chained, each piece an extended APDU within the card's maximum.
        m_maxNc = info->maxNc();
        setChunk(m_maxNc);
        m_chaining->canUseExtendedLength(false);
    } else {
        setChunk(kT1Chunk);
        m_chaining->canUseExtendedLength(true);
    }
}

void PivCard::useShortLength() {
    // Objects made later for the same answer to reset find it through knownShort and start with
    // short lengths.
    if (!m_atr.empty()) {
        std::lock_guard<std::mutex> lock(gShortCardsMutex);
        shortCards().insert(m_atr);
    }
    // Otherwise a later settleLength could turn extended lengths on again from EF.ATR/INFO.
    m_atrInfoPending = false;
    if (!m_extended) return;
    m_extended = false;
    m_maxNc = 0;
    setChunk(kShortChunk);
    if (m_chaining) m_chaining->canUseExtendedLength(false);
}

// Fits a wished chunk to the card: 975 stays 975 where no maximum is set, becomes 500 with a
// maximum of 500, and 255 while lengths are short.
std::size_t PivCard::extendedChunk(std::size_t n) {
    settleLength();
    if (!m_extended) return kShortChunk;
    return m_maxNc != 0 ? std::min(n, m_maxNc) : n;
}

// Keeps m_chunk and the limit of the chaining layer equal. The size stays in force for later
// commands until it is set again.
void PivCard::setChunk(std::size_t n) {
    m_chunk = n;
    if (m_chaining) m_chaining->setMaxNc(n);
}

PivCard::Exchange PivCard::send(const iso7816::CommandApdu& c) {
    Exchange e;
    if (!m_card) {
        e.code = kGeneralError;
        return e;
    }
    // Must come before smOn and m_extended are looked at, since it may send commands of its own
    // and change the length mode.
    settleLength();
    const bool sm = smOn();
    e.code = sm ? m_card->transmit(c, e.response, false) : m_chaining->transmit(c, e.response, false);
    // With an error code no response is handed on, even if the transmission had already set one.
    if (e.code != 0) e.response.reset();
    // The retry is for a plain command that needed extended length and got 6700. The same word for
    // a short command is a real length error and goes back to the caller.
    if (sm || !m_extended || !e.answered() || e.sw() != 0x6700 || !c.useExtendedLength()) return e;
    // The card has no extended length after all: short from now on, here and for later processes.
    useShortLength();
    if (m_onShort) m_onShort();
    // A copy, because c is const. Its expected length is cut to 256, and its data now goes out in
    // pieces of 255: 600 bytes become 255, 255 and 90.
    CommandApduBuffer shortForm(c);
    if (shortForm.getNe() > kShortNe) shortForm.setNe(kShortNe);
    e = Exchange();
    // Sent a single time: whatever comes back now, another 6700 included, is the result.
    e.code = m_chaining->transmit(shortForm, e.response, false);
    if (e.code != 0) e.response.reset();
    return e;
}

Status PivCard::getDataStatus(uint32_t tag, uint16_t sw) {
    // ISO 7816-4 lets a card answer a tag it does not know as wrong data (6A80), an unsupported
    // function (6A81), absent (6A82, 6A88) or an unknown command (6D00): for an object a card may
    // lack, each says it is not there.
    if (isOptionalObject(tag) && (sw == 0x6A80 || sw == 0x6A81 || sw == 0x6A82 || sw == 0x6A88 || sw == 0x6D00))
        return kNotFound;
    return convertSW(sw);
}

// Works in two forms. With berTagMode the two low bytes of the tag travel in P1 and P2, so 0x7F61
// gives 7F and 61; otherwise the tag goes as a 5C list to 3FFF, with up to three bytes.
Status PivCard::getData(uint32_t tag, Bytes& out, bool berTagMode) {
    if (berTagMode) {
        // What an earlier read left there is never taken for this object.
        out.clear();
        const Exchange e = send(
            command(kGetDataBerTag, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), Buffer(), getNe()));
        if (!e.answered()) return kGeneralError;
        Buffer data = e.response->getRData();
        // In this form data decides before the status word does: the word is looked at when the
        // answer is empty.
        if (data.size() != 0) {
            out = data.data();
            return kOk;
        }
        return getDataStatus(tag, e.sw());
    }
    const Buffer list = PivTag(static_cast<int32_t>(tag & 0xFFFFFF)).encoded(false);
    const Exchange e = send(command(kGetDataTagList, 0x3F, 0xFF, tlv(0x5C, list.ptr(), list.size()), getNe()));
    if (!e.answered()) return kGeneralError;
    if (e.sw() != 0x9000) return getDataStatus(tag, e.sw());
    out = e.response->getRData().data();
    return kOk;
}

// Fetches just the first piece of an object. It transmits on m_card and not through send, so the
// collecting layer does not fetch the rest.
Status PivCard::getDataHead(uint32_t tag, Bytes& out) {
    out.clear();
    if (!m_card) return kGeneralError;
    // A protected answer is read whole.
    if (smOn()) return getData(tag, out, false);
    const Buffer list = PivTag(static_cast<int32_t>(tag & 0xFFFFFF)).encoded(false);
    // Short whatever the card takes: the same bytes on every card and in every length mode.
    const CommandApduBuffer c = command(kGetDataTagList, 0x3F, 0xFF, tlv(0x5C, list.ptr(), list.size()), kShortNe);
    // Holds GET DATA and the GET RESPONSE that may follow together; another command in between
    // would lose the waiting data.
    iso7816::TransactionScope scope(*m_card, false);
    std::unique_ptr<iso7816::ResponseApdu> response;
    if (m_card->transmit(c, response, true) != 0 || !response) return kGeneralError;
    if (response->getSw1() == 0x61 && response->getNa() == 0) {
        // Everything held back (T=0, or a card that answers so): its first piece.
        const iso7816::GetResponseCApdu more(response->getSw2() == 0 ? kShortNe : response->getSw2(), false);
        std::unique_ptr<iso7816::ResponseApdu> part;
        if (m_card->transmit(more, part, true) != 0 || !part) return kGeneralError;
        response = std::move(part);
    }
    const uint16_t sw = response->getSw();
    // 61xx counts as success here, as it says that more follows, which is left unread on purpose.
    if (sw != 0x9000 && response->getSw1() != 0x61) return getDataStatus(tag, sw);
    out = response->getRData().data();
    if (out.empty()) return kGeneralError;
    return kOk;
}

Status PivCard::putData(uint32_t tag, const Bytes& data, bool tagInP1P2, bool wrapAsTlv) {
    Status s = kGeneralError;
    if (tagInP1P2 || wrapAsTlv) {
        s = Iso7816Card::putData(tag, data, tagInP1P2, wrapAsTlv);
    } else {
        // Checked before a BerTag is made from the number; nothing has been sent at this point.
        if (!BerTag::isValid(tag)) return kWrongParameters;
        const Buffer list = BerTag(static_cast<int>(tag)).encoded();
        const Buffer name = tlv(0x5C, list.ptr(), list.size());
        const Buffer value = iso7816::DiscretionaryDo(data.data(), data.size()).encoded();
        // The name must precede the value: the 5C object tells the card which object the data
        // after it belongs to.
        const Exchange e = send(command(kPutData, 0x3F, 0xFF, join({&name, &value}), 0));
        if (!e.answered()) return kGeneralError;
        s = convertSW(e.sw());
    }
    // Reached by both forms, and called after the card has accepted the write, so a refused one is
    // not announced.
    if (s == kOk && m_onWritten) m_onWritten(tag);
    return s;
}

Status PivCard::readFile(uint8_t sfi, Bytes& out) {
    // The high bit of P1 marks the low bits as a short file identifier, and P2 is then the offset:
    // file 2 gives P1 82, P2 00.
    const Exchange e = send(command(kReadBinary, static_cast<uint8_t>(0x80 | sfi), 0x00, Buffer(), kShortNe));
    if (!e.answered()) return kGeneralError;
    // No such file, or no READ BINARY by short identifier on this card (6986: no transparent
    // file there to read).
    if (e.sw() == 0x6A82) return kNotFound;
    if (e.sw() == 0x6D00 || e.sw() == 0x6E00 || e.sw() == 0x6A81 || e.sw() == 0x6986) return kFunctionNotSupported;
    if (e.sw() != 0x9000) return kGeneralError;
    Buffer data = e.response->getRData();
    // Success without data is an error, so kOk always comes with content in out.
    if (data.size() == 0) return kGeneralError;
    out = data.data();
    return kOk;
}

Status PivCard::updateBinary(uint8_t sfi, const Buffer& data) {
    const Exchange e = send(command(kUpdateBinary, static_cast<uint8_t>(0x80 | sfi), 0x00, data, 0));
    if (!e.answered()) return kGeneralError;
    return mapStatus(Answer::Plain, e.sw());
}

Status PivCard::getCredentialCounter(uint8_t reference, datamodel::Credential::SecretType type, uint8_t& tries) {
    using T = datamodel::Credential::SecretType;
    if (type != T::Password && type != T::Fingerprint) return kGeneralError;
    if (!m_card) return kGeneralError;
    // VERIFY without data asks for the state of the reference and does not use up a try.
    const CommandApduBuffer c(0x00, kVerify, 0x00, reference);
    std::unique_ptr<iso7816::ResponseApdu> response;
    const uint32_t code = m_card->transmit(c, response, true);
    if (code != 0) return code;
    if (!response) return kGeneralError;
    const Status s = analyseVerifyResult(response->getSw(), tries);
    // Not verified and blocked are regular answers to this question, so they become kOk, and tries
    // carries the result of analyseVerifyResult.
    if (s == kVerificationFailed || s == kAuthenticationBlocked) return kOk;
    return s;
}

// First half of an authentication to the card: the card hands out a challenge, and
// authenticateChallenge must then send the matching response with the same reference and
// algorithm. A status word other than 9000 becomes kGeneralError.
Status PivCard::getAuthenticateChallenge(uint8_t reference, uint8_t algorithm, Bytes& challenge) {
    const auto request = iso7816::DynamicAuthenticationTemplateBuilder().challengeRequest().build();
    const Exchange e = send(command(kGeneralAuthenticate, algorithm, reference, request->encoded(), kShortNe));
    if (!e.answered() || e.sw() != 0x9000) return kGeneralError;
    const auto answer = iso7816::DynamicAuthenticationTemplate::fromEncoded(e.response->getRData());
    if (!answer) return kGeneralError;
    const auto value = answer->getChallenge();
    if (!value) return kGeneralError;
    challenge = value->data();
    return kOk;
}

Status PivCard::authenticateChallenge(uint8_t reference, uint8_t algorithm, crypto::SecureBuffer* response,
                                      uint8_t& tries) {
    if (!card::hasSecret(response)) return kWrongParameters;
    Buffer value;
    if (!card::clearSecret(*response, value) || value.size() == 0) return kWrongParameters;
    const auto request = iso7816::DynamicAuthenticationTemplateBuilder().response(std::move(value)).build();
    if (!request) return kWrongParameters;
    CommandApduBuffer c = command(kGeneralAuthenticate, algorithm, reference, request->encoded(), kShortNe);
    // The data is the clear content of a secret buffer, so the command is marked to hide it.
    c.hideCommandData = true;
    const Exchange e = send(c);
    if (!e.answered()) return kGeneralError;
    // Judged like a VERIFY, so a wrong response also reports through tries.
    return analyseVerifyResult(e.sw(), tries);
}

// The exchange must have been answered: e.response is used unchecked, and both callers test
// answered and the status first.
bool PivCard::responseObject(const Exchange& e, Buffer& out) {
    const auto answer = iso7816::DynamicAuthenticationTemplate::fromEncoded(e.response->getRData());
    if (!answer) return false;
    const auto value = answer->getResponse();
    if (!value) return false;
    // Moves the bytes out of the decoded object instead of copying them.
    out = Buffer(std::move(static_cast<Buffer&>(*value)));
    return true;
}

// Runs the private key on input, which goes in as the challenge; the empty response object asks
// for the result.
Status PivCard::generalAuthenticateInternalAuthentication(uint8_t reference, CryptoMechanism mechanism,
                                                          uint64_t keySize, const Buffer& input, Buffer& output) {
    const auto request = iso7816::DynamicAuthenticationTemplateBuilder()
                             .challenge(Buffer(input))
                             .responseRequest()
                             .build();
    if (!request) return kWrongParameters;
    // getNe and not a short length: an RSA-2048 result is 256 bytes, and the template around it
    // takes it beyond one short answer.
    CommandApduBuffer c = command(kGeneralAuthenticate, toAlgoId(mechanism, keySize), reference, request->encoded(),
                                  getNe());
    c.hideResponseData = true;
    const Exchange e = send(c);
    if (!e.answered()) return kGeneralError;
    const Status s = mapStatus(Answer::PrivateKey, e.sw());
    if (s != kOk) return s;
    return responseObject(e, output) ? kOk : kGeneralError;
}

Status PivCard::generalAuthenticateForEcdhAgreement(uint8_t reference, CryptoMechanism mechanism, uint64_t keySize,
                                                    const Buffer& peerPoint, Buffer& secret) {
    const auto request = iso7816::DynamicAuthenticationTemplateBuilder()
                             .responseRequest()
                             .exponential(Buffer(peerPoint))
                             .build();
    if (!request) return kWrongParameters;
    // A short answer is enough here: the largest shared secret, for P-521, has 66 bytes.
    CommandApduBuffer c = command(kGeneralAuthenticate, toAlgoId(mechanism, keySize), reference, request->encoded(),
                                  kShortNe);
    c.hideResponseData = true;
    // Left alone under secure messaging, where send does not use the chaining layer. In plain the
    // pieces are 975 bytes at most, or 255 with short lengths.
    if (!smOn()) setChunk(extendedChunk(kAgreementChunk));
    const Exchange e = send(c);
    if (!e.answered()) return kGeneralError;
    const Status s = mapStatus(Answer::PrivateKey, e.sw());
    if (s != kOk) return s;
    return responseObject(e, secret) ? kOk : kGeneralError;
}

Status PivCard::readPublicKey(uint8_t reference, bool ecc, Buffer& out) {
    out = Buffer();
    // An RSA-2048 key object is longer than one short answer: it comes in 61xx pieces.
    const Exchange e = send(command(kGenerateKeyPair, 0x81, reference, Buffer(), getNe()));
    if (!e.answered()) return kGeneralError;
    const Status s = mapStatus(Answer::PublicKeyRead, e.sw());
    if (s != kOk) return s;
    const auto element = PublicKeyElement::fromEncoded(e.response->getRData());
    if (!element) return kGeneralError;
    if (ecc) {
        const auto key = element->asEccPublicKey();
        if (key) out = Buffer(key->publicKey());
    } else {
        const auto key = element->asRsaPublicKey();
        if (key) out = key->modulus();
    }
    // An answer that holds a key of the other kind leaves out empty and ends as kGeneralError.
    return out.size() != 0 ? kOk : kGeneralError;
}

Status PivCard::readEccPublicKey(uint8_t reference, Buffer& point) {
    return readPublicKey(reference, true, point);
}

Status PivCard::readRsaPublicKey(uint8_t reference, Buffer& modulus) {
    return readPublicKey(reference, false, modulus);
}

Status PivCard::generate(uint8_t reference, AlgoId algorithm, std::unique_ptr<PublicKeyElement>& element) {
    // A control template: AC with 3 bytes, holding 80 with 1 byte, the algorithm.
    const uint8_t parameters[5] = {0xAC, 0x03, 0x80, 0x01, static_cast<uint8_t>(algorithm)};
    const Exchange e = send(command(kGenerateKeyPair, 0x00, reference, Buffer(parameters, 5), getNe()));
    if (!e.answered()) return kGeneralError;
    // The card's refusal as it gave it: 6982 asks for an authentication first.
    if (const Status s = mapStatus(Answer::CardLevel, e.sw()); s != kOk) return s;
    element = PublicKeyElement::fromEncoded(e.response->getRData());
    return element ? kOk : kGeneralError;
}

Status PivCard::generateRsaKeyPair(uint8_t reference, AlgoId algorithm, std::unique_ptr<crypto::RSAPublicKey>& key) {
    if (!smOn()) setChunk(extendedChunk(kAgreementChunk));
    std::unique_ptr<PublicKeyElement> element;
    const Status s = generate(reference, algorithm, element);
    if (s != kOk) return s;
    key = element->asRsaPublicKey();
    return kOk;
}

Status PivCard::generateEccKeyPair(uint8_t reference, AlgoId algorithm, std::unique_ptr<crypto::ECPublicKey>& key) {
    std::unique_ptr<PublicKeyElement> element;
    const Status s = generate(reference, algorithm, element);
    if (s != kOk) return s;
    key = element->asEccPublicKey();
    return kOk;
}

Status PivCard::putKey(const Buffer& data, bool protect, Answer family) {
    if (!m_card) return kGeneralError;
    // Has to come before send, which picks its path by smOn.
    if (protect) m_card->enableSM();
    CommandApduBuffer c = command(kPutData, 0x3F, 0xFF, data, 0);
    // The data can hold key material.
    c.hideCommandData = true;
    const Exchange e = send(c);
    if (!e.answered()) return kGeneralError;
    return mapStatus(family, e.sw());
}

Status PivCard::putKeyForSymmetricCipher(uint8_t reference, AlgoId algorithm, const Buffer& key, std::size_t keyLength,
                                         uint8_t extra, const Buffer* checkValue) {
    // The 53 object takes keyLength bytes from the buffer, so a longer length would read past its
    // end.
    if (keyLength > key.size()) return kWrongParameters;
    // Three bytes are sent from the check value below; a longer one is cut to its first three.
    if (checkValue && checkValue->size() < 3) return kWrongParameters;
    Buffer data = keyObject(reference, static_cast<uint8_t>(algorithm), key.ptr(), keyLength);
    // 0 leaves the 54 object out; an extra of 1 adds 54 02 00 01. The objects keep the order 5C,
    // 53, 54, 55.
    if (extra != 0) {
        const uint8_t option[2] = {0x00, extra};
        const Buffer o = tlv(0x54, option, 2);
        data = join({&data, &o});
    }
    if (checkValue) {
        const Buffer v = tlv(0x55, checkValue->ptr(), 3);
        data = join({&data, &v});
    }
    return putKey(data, true, Answer::Plain);
}

// Sends a single component, so a key made of several takes one call for each.
Status PivCard::putKeyForAsymmetricKeyPair(uint8_t reference, AlgoId algorithm, const Buffer& component) {
    return putKey(keyObject(reference, static_cast<uint8_t>(algorithm), component.ptr(), component.size()), true,
                  Answer::Plain);
}

// Deletes by writing an empty 53 object with 02 in the place of the algorithm. The low byte of the
// identifier is the reference, so 0x019A means key 9A. CardLevel lets the caller see why the card
// refused.
Status PivCard::deleteKeyPair(uint16_t keyIdentifier, datamodel::KeyType, bool, bool) {
    return putKey(keyObject(static_cast<uint8_t>(keyIdentifier), 0x02, nullptr, 0), true, Answer::CardLevel);
}

Status PivCard::deleteKey(uint16_t keyIdentifier, datamodel::KeyType) {
    // Sends the same bytes as deleteKeyPair, but does not turn secure messaging on for it.
    return putKey(keyObject(static_cast<uint8_t>(keyIdentifier), 0x02, nullptr, 0), false, Answer::CardLevel);
}

}  // namespace chipcore::piv
