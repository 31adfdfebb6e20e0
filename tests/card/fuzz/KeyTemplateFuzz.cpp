/*
 * Parses the input directly as a public key template, then replays it with 9000 appended as the
 * emulated card's answer while the card object reads and generates RSA and EC keys.
 */
#include "card/fuzz/KeyTemplateFuzz.h"

#include <vector>

#include "cardemu/CardStack.h"
#include "chipcore/card/pkcs15card/Pkcs15Card.h"

namespace keytemplatefuzz {

void run(const uint8_t* data, std::size_t size) {
    chipcore::card::parsePublicKeyTemplate(data, size);

    std::vector<uint8_t> answer(data, data + size);
    answer.push_back(0x90);
    answer.push_back(0x00);
    cardemu::ScriptedCard scripted;
    // The four copies are shared by all the operations below; any exchange after the fourth gets
    // 6F00.
    scripted.answerRepeatedly(answer, 4);
    cardemu::CardStack stack(scripted);
    chipcore::card::Pkcs15Card card(&stack);
    chipcore::card::PublicKeyTemplate values;
    card.readPublicKeyTemplate(0x03, values);
    chipcore::core::IntBuffer<uint8_t> out;
    card.readRsaPublicKey(0x03, out);
    card.setEcGeneration({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
    card.generateEccKeyPair(0x04);
    card.setRsaGeneration(2048, {0x01, 0x00, 0x01});
    card.generateRsaKeyPair(0x05);
}

}  // namespace keytemplatefuzz
