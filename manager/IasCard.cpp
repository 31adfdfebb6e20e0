#include "manager/IasCard.h"

#include <cstdio>
#include <cstring>

#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/Iso9797.h"
#include "manager/TextHelpers.h"

namespace corvex::manager {

namespace {

using Bytes = CardBase::Bytes;
using Buffer = chipcore::core::IntBuffer<std::uint8_t>;

std::string hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFFu);
    return text;
}

void check(LONG rv, const char* what) {
    if (rv != SCARD_S_SUCCESS) throw SCError(std::string(what) + " failed", rv);
}

std::string trimmed(const std::wstring& name) {
    std::wstring w = name;
    trimSpace(w);
    return toString(w);
}

// Triple-DES CBC from a zero IV without padding, of whole blocks.
Buffer tdesCbc(chipcore::crypto::Cipher::Algorithm algorithm, const Buffer& key, const Buffer& data) {
    auto cipher = chipcore::crypto::CipherKey::create(algorithm, chipcore::crypto::Cipher::CBC,
                                                      chipcore::crypto::Cipher::NONE, key);
    if (!cipher) throw std::runtime_error("no triple-DES cipher");
    Buffer out(data.size() + 8);
    std::size_t n = 0, last = 0;
    cipher->encryptInit();
    cipher->encryptUpdate(data.ptr(), data.size(), out.ptr(), n);
    cipher->encryptFinal(out.ptr() + n, last);
    out.resize(n + last);
    return out;
}

Buffer concat(const Bytes& a, const Bytes& b) {
    Buffer out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.ptr());
    std::copy(b.begin(), b.end(), out.ptr() + a.size());
    return out;
}

}  // namespace

CardError::CardError(unsigned char sw1, unsigned char sw2)
    : std::runtime_error("card answered " + hex4(static_cast<unsigned>(sw1 << 8 | sw2))), m_sw1(sw1), m_sw2(sw2) {}

PCSCManager::PCSCManager() {
    check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context), "SCardEstablishContext");
}

PCSCManager::~PCSCManager() {
    SCardReleaseContext(m_context);
}

CardBase::CardBase(PCSCManager& manager, const std::wstring& readerName) {
    const std::string wanted = trimmed(readerName);
    DWORD size = 0;
    check(SCardListReaders(manager.context(), nullptr, nullptr, &size), "SCardListReaders");
    std::vector<char> names(size + 1, '\0');
    check(SCardListReaders(manager.context(), nullptr, names.data(), &size), "SCardListReaders");
    std::string found;
    for (const char* p = names.data(); *p; p += std::strlen(p) + 1)
        if (trimmed(toWstring(p)) == wanted) {
            found = p;
            break;
        }
    // "Reader 1" never reaches the card of "Reader 10".
    if (wanted.empty() || found.empty()) throw SCError("no reader named \"" + wanted + "\"", SCARD_E_UNKNOWN_READER);
    check(SCardConnect(manager.context(), found.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                       &m_card, &m_protocol),
          "SCardConnect");
}

CardBase::~CardBase() {
    if (m_inTransaction) SCardEndTransaction(m_card, SCARD_LEAVE_CARD);
    SCardDisconnect(m_card, SCARD_LEAVE_CARD);
}

void CardBase::beginTransaction() {
    if (m_inTransaction) throw SCError("a transaction is already open on this connection", SCARD_E_SHARING_VIOLATION);
    check(SCardBeginTransaction(m_card), "SCardBeginTransaction");
    m_inTransaction = true;
}

void CardBase::endTransaction(bool reset) {
    if (!m_inTransaction) return;
    m_inTransaction = false;
    check(SCardEndTransaction(m_card, reset ? SCARD_RESET_CARD : SCARD_LEAVE_CARD), "SCardEndTransaction");
}

Bytes CardBase::atr() const {
    char name[256];
    DWORD nameLength = sizeof name, state = 0, protocol = 0, atrLength = MAX_ATR_SIZE;
    unsigned char atr[MAX_ATR_SIZE];
    check(SCardStatus(m_card, name, &nameLength, &state, &protocol, atr, &atrLength), "SCardStatus");
    return Bytes(atr, atr + std::min<DWORD>(atrLength, MAX_ATR_SIZE));
}

Bytes CardBase::transmit(const Bytes& command) {
    Bytes answer(1024);
    DWORD length = static_cast<DWORD>(answer.size());
    const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    check(SCardTransmit(m_card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer.data(),
                        &length),
          "SCardTransmit");
    if (length < 2) throw SCError("answer without a status word", SCARD_F_COMM_ERROR);
    answer.resize(length);
    if (m_trace) m_trace(command, answer);
    return answer;
}

Bytes CardBase::collectResponse(Bytes answer, const std::function<Bytes(unsigned char)>& getResponse) {
    Bytes data;
    for (int round = 0;; ++round) {
        if (answer.size() < 2) throw CardError(0x6F, 0x00);
        const unsigned char sw1 = answer[answer.size() - 2], sw2 = answer[answer.size() - 1];
        data.insert(data.end(), answer.begin(), answer.end() - 2);
        if (sw1 == 0x90 && sw2 == 0x00) return data;
        if (sw1 != 0x61 || round >= kMaxResponses) throw CardError(sw1, sw2);
        answer = getResponse(sw2);
    }
}

Bytes CardBase::execute(const Bytes& command) {
    return collectResponse(transmit(command),
                           [this](unsigned char length) { return transmit({0x00, 0xC0, 0x00, 0x00, length}); });
}

const Bytes IASCard::kAppletAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x01, 0x08, 0x00,
                                   0x07, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x01, 0x00};
const Bytes IASCard::kEncDerivation = {0x00, 0x00, 0x00, 0x01, 0x45, 0x4E, 0x43, 0x00};
const Bytes IASCard::kMacDerivation = {0x00, 0x00, 0x00, 0x02, 0x4D, 0x41, 0x43, 0x00};

IASCard::IASCard(PCSCManager& manager, const std::wstring& readerName, const Buffer& adminKey)
    : CardBase(manager, readerName), m_adminKey(adminKey) {}

bool IASCard::run(const Bytes& command, Bytes* answer) {
    try {
        Bytes data = execute(command);
        if (answer) *answer = std::move(data);
        return true;
    } catch (const CardError&) {
        return false;
    }
}

bool IASCard::selectApplet() {
    Bytes command = {0x00, 0xA4, 0x04, 0x00, static_cast<unsigned char>(kAppletAid.size())};
    command.insert(command.end(), kAppletAid.begin(), kAppletAid.end());
    command.push_back(0x00);
    return run(command);
}

bool IASCard::selectEF(std::uint16_t fileId) {
    return run({0x00, 0xA4, 0x01, 0x0C, 0x02, static_cast<unsigned char>(fileId >> 8),
                static_cast<unsigned char>(fileId)});
}

bool IASCard::readBinary(Bytes& out) {
    Bytes data;
    if (!run({0x00, 0xB0, 0x00, 0x00, 0x00}, &data)) return false;
    out = std::move(data);
    return true;
}

bool IASCard::updateFile(const Bytes& data, unsigned char length) {
    if (length > data.size()) return false;
    Bytes command = {0x00, 0xD6, 0x00, 0x00, length};
    command.insert(command.end(), data.begin(), data.begin() + length);
    return run(command);
}

Bytes IASCard::serialFromContent(const Bytes& content) {
    if (content.size() < 10) return {};
    Bytes serial(content.size() - 2, 0);
    std::copy(content.end() - 8, content.end(), serial.begin());
    return serial;
}

Bytes IASCard::getSN() {
    Bytes content;
    if (!selectEF(EF_SN) || !readBinary(content)) return {};
    return serialFromContent(content);
}

Bytes IASCard::getRandom() {
    Bytes challenge;
    if (!run({0x00, 0x84, 0x00, 0x00, 0x08}, &challenge)) return {};
    return challenge;
}

bool IASCard::mseSetMutualAuth(unsigned char keyReference) {
    return run({0x00, 0x22, 0x81, 0xA4, 0x06, 0x80, 0x01, 0x1C, 0x83, 0x01, keyReference});
}

bool IASCard::externalAuthenticate(const Bytes& data) {
    Bytes command = {0x00, 0x82, 0x00, 0x00, static_cast<unsigned char>(data.size())};
    command.insert(command.end(), data.begin(), data.end());
    return run(command);
}

Bytes IASCard::authenticationData(const Buffer& adminKey, const Bytes& serial8, const Bytes& challenge8) {
    using chipcore::crypto::Cipher;
    const Bytes serial(serial8.begin(), serial8.begin() + 8);
    const Buffer encKey = tdesCbc(Cipher::TDES, adminKey, concat(kEncDerivation, serial));
    const Buffer macKey = tdesCbc(Cipher::TDES, adminKey, concat(kMacDerivation, serial));
    const Buffer cryptogram =
        tdesCbc(Cipher::TDES112, encKey, concat(Bytes(challenge8.begin(), challenge8.begin() + 8), serial));
    chipcore::crypto::DesIso9797Alg3Mac mac(macKey.ptr(), macKey.size());
    const std::vector<std::uint8_t> tag = mac.computeHash(cryptogram.ptr(), cryptogram.size());
    Bytes out(cryptogram.ptr(), cryptogram.ptr() + cryptogram.size());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

bool IASCard::mutualAuthentication() {
    if (m_adminKey.size() != 24) return false;
    const Bytes serial = getSN();
    if (!mseSetMutualAuth(0x1E)) return false;
    const Bytes challenge = getRandom();
    if (serial.size() < 8 || challenge.size() < 8) return false;
    return externalAuthenticate(authenticationData(m_adminKey, serial, challenge));
}

bool IASCard::deletePIN(unsigned char reference) {
    return run({0x00, 0xDB, 0x3F, 0xFF, 0x06, 0x70, 0x04, 0xBF, 0x81, reference, 0x00});
}

bool IASCard::createPIN(unsigned char reference, unsigned char tries, unsigned char length, const Buffer& block) {
    // One-byte BER lengths carry the value command up to a 112-byte block.
    if (length == 0 || length > 112 || block.size() != length) return false;
    if (tries == 0) tries = 3;
    const Bytes header = {0x00, 0xDB, 0x3F, 0xFF, 0x26, 0x70, 0x24, 0xBF, 0x81, reference, 0x20, 0xA0, 0x1E,
                          0x9A, 0x01, tries, 0x9B, 0x01, tries, 0xA1, 0x16, 0x8C, 0x0A, 0xF3, 0x00, 0x00,
                          0x33, 0x2E, 0x00, 0x90, 0x12, 0x90, 0x2E, 0x9C, 0x08, 0xF3, 0x00, 0x00, 0x33, 0x2E,
                          0x00, 0x90, 0x12};
    if (!run(header)) return false;
    const auto L = length;
    Buffer value(static_cast<std::size_t>(L) + 22);
    const unsigned char head[] = {0x00,
                                  0xDB,
                                  0x3F,
                                  0xFF,
                                  static_cast<unsigned char>(L + 17),
                                  0x70,
                                  static_cast<unsigned char>(L + 15),
                                  0xBF,
                                  0x81,
                                  reference,
                                  static_cast<unsigned char>(L + 11),
                                  0x7F,
                                  0x41,
                                  static_cast<unsigned char>(L + 8),
                                  0x80,
                                  0x01,
                                  L,
                                  0x81,
                                  0x01,
                                  L,
                                  0x82,
                                  L};
    std::memcpy(value.ptr(), head, sizeof head);
    std::memcpy(value.ptr() + sizeof head, block.ptr(), L);
    Bytes command(value.ptr(), value.ptr() + value.size());
    const bool ok = run(command);
    chipcore::core::secureErase(command);
    return ok;
}

}  // namespace corvex::manager
