// libFuzzer target over the token's proof of which card is in the reader (Token::checkCardIdentity,
// Token::numberOnCard and the PIV service's identity read below it), through the exported
// functions: every input is a card insertion of its own, listed by a library instance with the
// shared cache on, so that the proof runs both on an empty cache and on a record a card with the
// same answer to reset left there.
//
// With bit 4 of the head's first byte each token is also logged in to, as the card's PIN status
// and counters are read then: the PIN verified, the token's information read again, the PIN
// changed to itself, the session logged out.
//
// Head (cardemu::FuzzInput): byte 0 the shape (bit 0 T=0, bit 1 the field's shape: short APDUs,
// no READ BINARY, a signed CHUID; bit 2 the CHUID removed, bit 3 EF 03 given the head's bytes
// after byte 0 as the card's number, else the CHUID's value; bit 4 the log-in; bits 5-6 the
// edition: the maker's NPIVP card, the Orlan KWE card, the e-Badge, a plain SP 800-73 card; bit 7
// VERIFY without data refused as older cards do, with 6700 on T=0 and 6A80 on T=1); then the
// patch script changes the card's answers (cardemu/PatchedCard.h).
#include <cstdint>
#include <memory>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/PatchedCard.h"
#include "cardemu/PivTestCard.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cardemu::PivTestCard;

constexpr const char* kReader = "Fuzz Reader 00 00";
constexpr uint32_t kChuidTag = 0x5FC102;

cardemu::FakePcsc& pcsc() { return cardemu::FakePcsc::ofProcess(kReader); }

constexpr PivTestCard::Flavour kEditions[] = {PivTestCard::Flavour::Npivp, PivTestCard::Flavour::KweOrlan,
                                              PivTestCard::Flavour::EBadge, PivTestCard::Flavour::Nist};

void logIn(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session = 0;
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) return;
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4', '5', '6'};
    f->C_Login(session, CKU_USER, pin, sizeof pin);
    CK_TOKEN_INFO info{};
    f->C_GetTokenInfo(slot, &info);
    f->C_SetPIN(session, pin, sizeof pin, pin, sizeof pin);
    f->C_GetTokenInfo(slot, &info);
    f->C_Logout(session);
    f->C_CloseSession(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const cardemu::FuzzInput input(data, size);
    const uint8_t mode = input.at(0);
    PivTestCard::Shape shape;
    if (mode & 0x02) {
        shape.extendedLength = false;
        shape.noBinary = true;
        shape.signedChuid = true;
    }
    if (mode & 0x80) shape.pinStatusAnswer = (mode & 0x01) ? 0x6700 : 0x6A80;
    auto card =
        std::make_unique<PivTestCard>((mode & 0x01) ? PivTestCard::Protocol::T0 : PivTestCard::Protocol::T1,
                                      kEditions[(mode >> 5) & 0x03], shape);
    const Bytes value = input.headSize > 1 ? Bytes(input.head + 1, input.head + input.headSize) : Bytes();
    if (mode & 0x04) card->removeObject(kChuidTag);
    if (!value.empty()) {
        if (mode & 0x08)
            card->setCardNumber(value);
        else
            card->setObject(kChuidTag, value);
    }
    pcsc().insertCard(kReader, std::make_shared<cardemu::OwnedPatchedCard>(
                                   std::move(card), Bytes(input.script, input.script + input.scriptSize)));

    CK_FUNCTION_LIST* f = nullptr;
    if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) __builtin_trap();
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count > 0) {
        std::vector<CK_SLOT_ID> slots(count);
        if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) == CKR_OK) {
            for (CK_ULONG i = 0; i < count; ++i) {
                CK_TOKEN_INFO info{};
                f->C_GetTokenInfo(slots[i], &info);
                if (mode & 0x10) logIn(f, slots[i]);
            }
        }
    }
    f->C_Finalize(nullptr);
    pcsc().removeCard(kReader);
    return 0;
}
