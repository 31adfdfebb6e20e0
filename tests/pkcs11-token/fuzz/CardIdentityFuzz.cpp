// libFuzzer target over the token's proof of which card is in the reader (Token::checkCardIdentity,
// Token::numberOnCard and the PIV service's identity read below it), through the exported
// functions: every input is a card insertion of its own, listed by a library instance with the
// shared cache on, so that the proof runs both on an empty cache and on a record a card with the
// same answer to reset left there.
//
// Head (cardemu::FuzzInput): byte 0 the shape (bit 0 T=0, bit 1 the field's shape: short APDUs,
// no READ BINARY, a signed CHUID; bit 2 the CHUID removed, bit 3 EF 03 given the head's bytes
// after byte 0 as the card's number, else the CHUID's value); then the patch script changes the
// card's answers (cardemu/PatchedCard.h).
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
    auto card =
        std::make_unique<PivTestCard>((mode & 0x01) ? PivTestCard::Protocol::T0 : PivTestCard::Protocol::T1,
                                      PivTestCard::Flavour::Npivp, shape);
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
            }
        }
    }
    f->C_Finalize(nullptr);
    pcsc().removeCard(kReader);
    return 0;
}
