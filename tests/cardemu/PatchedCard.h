// An emulated card whose answers a fuzz input changes: the inner card runs every command as it
// would, and a script taken from the input says what becomes of each answer. Fuzz targets drive
// the product through a real card model this way and still reach answers no model gives.
//
// The script is a run of steps; each step is one byte, op, with its arguments after it:
//   op >> 3        the number of answers passed through unchanged before the step's answer
//   op & 7 == 0    the answer unchanged
//          1       the answer data cut to n bytes (n: one byte), the status word kept
//          2       the whole answer cut to n bytes (n: one byte), the status word lost with it
//          3       the answer replaced by n bytes of the input (n: one byte)
//          4       the answer replaced by n bytes of the input (n: two bytes, big-endian)
//          5       one byte of the answer exclusive-ored with a value (position: two bytes, taken
//                  modulo the answer's length; value: one byte)
//          6       the status word replaced (two bytes), the data kept
//          7       the answer's data given twice, the status word kept
// Once the script is used up every answer passes unchanged.
#pragma once

#include <cstddef>
#include <memory>

#include "cardemu/Card.h"

namespace cardemu {

class PatchedCard : public Card {
public:
    PatchedCard(Card& inner, const uint8_t* script, std::size_t size)
        : m_inner(inner), m_script(script), m_size(size) {}

    Bytes atr() const override { return m_inner.atr(); }
    uint32_t protocols() const override { return m_inner.protocols(); }
    Bytes process(const Bytes& apdu) override;
    void powerOn() override { m_inner.powerOn(); }
    void powerOff() override { m_inner.powerOff(); }
    void reset() override { m_inner.reset(); }

    // Answers given so far.
    std::size_t answers() const { return m_answers; }

private:
    bool take(std::size_t n, const uint8_t*& at);
    void apply(Bytes& answer);

    Card& m_inner;
    const uint8_t* m_script;
    std::size_t m_size;
    std::size_t m_at = 0;
    std::size_t m_pass = 0;
    bool m_pending = false;
    uint8_t m_op = 0;
    std::size_t m_answers = 0;
};

// The inner card with a script's answers, owning both: a fuzz input's card, for as long as it
// stays in its reader.
class OwnedPatchedCard : public Card {
public:
    OwnedPatchedCard(std::unique_ptr<Card> card, Bytes script)
        : m_card(std::move(card)), m_script(std::move(script)), m_patched(*m_card, m_script.data(), m_script.size()) {}

    Bytes atr() const override { return m_patched.atr(); }
    uint32_t protocols() const override { return m_patched.protocols(); }
    Bytes process(const Bytes& apdu) override { return m_patched.process(apdu); }
    void powerOn() override { m_patched.powerOn(); }
    void powerOff() override { m_patched.powerOff(); }
    void reset() override { m_patched.reset(); }

private:
    std::unique_ptr<Card> m_card;
    Bytes m_script;
    PatchedCard m_patched;
};

// Splits a fuzz input into a part for the harness's own choices and the patch script: the first
// two bytes (big-endian) are the length of the first part (cut to what the input holds).
struct FuzzInput {
    const uint8_t* head = nullptr;
    std::size_t headSize = 0;
    const uint8_t* script = nullptr;
    std::size_t scriptSize = 0;

    FuzzInput(const uint8_t* data, std::size_t size);
    // One byte of the head (0 past its end).
    uint8_t at(std::size_t i) const { return i < headSize ? head[i] : 0; }
};

}  // namespace cardemu
