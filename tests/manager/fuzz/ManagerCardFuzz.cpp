// libFuzzer target over the manager's own card access: the PC/SC calls of the manager's card
// classes are answered here, in process, by the bench's administered IAS-ECC card, whose answers
// the patch script of the input changes (cardemu/PatchedCard.h). The manager selects the applet,
// reads the serial and the PIN-policy file, runs the administrative mutual authentication and,
// once it passed, deletes and creates the PIN objects as its card steps do.
//
// Head (cardemu::FuzzInput): byte 0 T=0 (bit 0), the PIN objects re-created (bit 1), a wrong
// administration key (bit 2).
#include <winscard.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "cardemu/IasEccCard.h"
#include "cardemu/PatchedCard.h"
#include "manager/IasCard.h"

namespace {

using Bytes = std::vector<unsigned char>;
using cardemu::IasEccCard;

constexpr char kReader[] = "Fuzz Reader 00 00";

// The card of the input being run; null outside a run.
cardemu::Card* gCard = nullptr;
DWORD gProtocol = SCARD_PROTOCOL_T1;

}  // namespace

// The PC/SC functions the manager's card classes call, over the card of the run.
extern "C" {

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    *context = 1;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT) {
    return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR readers, LPDWORD length) {
    const DWORD needed = sizeof kReader + 1;
    if (readers != nullptr) {
        if (*length < needed) return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(readers, kReader, sizeof kReader);
        readers[sizeof kReader] = '\0';
    }
    *length = needed;
    return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol) {
    if (gCard == nullptr || std::strcmp(reader, kReader) != 0) return SCARD_E_UNKNOWN_READER;
    gCard->powerOn();
    *card = 1;
    *protocol = gProtocol;
    return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD) {
    return SCARD_S_SUCCESS;
}

LONG SCardBeginTransaction(SCARDHANDLE) {
    return SCARD_S_SUCCESS;
}

LONG SCardEndTransaction(SCARDHANDLE, DWORD disposition) {
    if (disposition == SCARD_RESET_CARD && gCard != nullptr) gCard->reset();
    return SCARD_S_SUCCESS;
}

LONG SCardStatus(SCARDHANDLE, LPSTR, LPDWORD nameLength, LPDWORD state, LPDWORD protocol, LPBYTE atr,
                 LPDWORD atrLength) {
    if (gCard == nullptr) return SCARD_E_INVALID_HANDLE;
    const Bytes value = gCard->atr();
    if (nameLength) *nameLength = 0;
    if (state) *state = SCARD_SPECIFIC;
    if (protocol) *protocol = gProtocol;
    if (atr && atrLength) {
        if (*atrLength < value.size()) return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(atr, value.data(), value.size());
        *atrLength = static_cast<DWORD>(value.size());
    }
    return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE command, DWORD commandLength,
                   SCARD_IO_REQUEST*, LPBYTE answer, LPDWORD answerLength) {
    if (gCard == nullptr) return SCARD_E_INVALID_HANDLE;
    const Bytes value = gCard->process(Bytes(command, command + commandLength));
    if (value.size() > *answerLength) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(answer, value.data(), value.size());
    *answerLength = static_cast<DWORD>(value.size());
    return SCARD_S_SUCCESS;
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace corvex::manager;
    const cardemu::FuzzInput input(data, size);
    const uint8_t mode = input.at(0);
    const auto protocol = (mode & 0x01) ? IasEccCard::Protocol::T0 : IasEccCard::Protocol::T1;
    std::shared_ptr<IasEccCard> card = IasEccCard::administered({}, protocol);
    cardemu::PatchedCard patched(*card, input.script, input.scriptSize);
    gCard = &patched;
    gProtocol = protocol == IasEccCard::Protocol::T0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
    Bytes key = IasEccCard::kTestAdminKey;
    if (mode & 0x04) key[0] ^= 0x01;
    try {
        PCSCManager manager;
        IASCard ias(manager, L"Fuzz Reader 00 00", chipcore::core::IntBuffer<std::uint8_t>(key));
        CardTransaction transaction(ias);
        ias.atr();
        if (ias.selectApplet()) {
            ias.getSN();
            Bytes policy;
            if (ias.selectEF(IASCard::EF_PINPOLICY)) ias.readBinary(policy);
            if (ias.mutualAuthentication() && (mode & 0x02)) {
                const chipcore::core::IntBuffer<std::uint8_t> block(
                    Bytes{'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF});
                ias.deletePIN(IASCard::PIN_ID);
                ias.createPIN(IASCard::PIN_ID, 3, static_cast<unsigned char>(block.size()), block);
                if (!policy.empty())
                    ias.updateFile(policy,
                                   static_cast<unsigned char>(std::min<std::size_t>(policy.size(), 255)));
            }
        }
    } catch (const SCError&) {
    } catch (const CardError&) {
    }
    gCard = nullptr;
    return 0;
}
