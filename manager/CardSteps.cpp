#include "manager/CardSteps.h"

#include "manager/Slot.h"
#include "manager/SlotsManager.h"
#include "manager/TextHelpers.h"

namespace corvex::manager {

std::wstring CardSteps::currentReader(Slot*& slot) {
    slot = m_manager.getCurrentSlot();
    if (!slot) return {};
    std::wstring reader = toWstring(slot->getReaderName());
    trimSpace(reader);
    return reader;
}

bool CardSteps::fail(const std::string& why) {
    m_error = why;
    return false;
}

bool CardSteps::sameCard(const Slot& slot, IASCard& card) {
    const Bytes expected = slot.getAtr();
    if (!expected.empty() && card.atr() != expected)
        return fail("the card in the reader is not the card of the token");
    return true;
}

bool CardSteps::administer(IASCard& card) {
    // One reason for one cause, whichever step meets it.
    if (!card.selectApplet() || !card.selectMF())
        return fail("the card cannot be administered: it does not select the IAS applet of the manager");
    if (!card.mutualAuthentication()) return fail("the card refused the administrative authentication");
    return true;
}

bool CardSteps::readPinPolicy(Bytes& record) {
    cMutex lock(m_manager.mutex());
    Slot* slot = nullptr;
    if (currentReader(slot).empty()) return true;
    return readPinPolicy(*slot, record);
}

bool CardSteps::readPinPolicy(Slot& slot, Bytes& record) {
    m_error.clear();
    std::wstring reader = toWstring(slot.getReaderName());
    trimSpace(reader);
    if (reader.empty()) return true;
    try {
        PCSCManager pcsc;
        IASCard card(pcsc, reader);
        card.setTrace(m_trace);
        CardTransaction transaction(card);
        Bytes content;
        // A refused selection ends the read: the file of another application is never taken
        // for the policy.
        if (!card.selectApplet() || !card.selectMF() || !card.selectEF(IASCard::EF_PINPOLICY) ||
            !card.readBinary(content))
            return true;
        record = std::move(content);
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

bool CardSteps::updatePinPolicy(const Bytes& record) {
    m_error.clear();
    cMutex lock(m_manager.mutex());
    Slot* slot = nullptr;
    const std::wstring reader = currentReader(slot);
    if (reader.empty()) return true;
    if (record.size() != kPolicyRecordSize) return fail("the PIN-policy record must have 17 bytes");
    if (!m_key.available()) return fail(m_key.message());
    try {
        PCSCManager pcsc;
        IASCard card(pcsc, reader, m_key.key());
        card.setTrace(m_trace);
        if (!sameCard(*slot, card)) return false;
        CardTransaction transaction(card);
        if (!administer(card)) return false;
        if (!card.selectEF(IASCard::EF_PINPOLICY)) return fail("the card has no PIN-policy file");
        if (!card.updateFile(record, static_cast<unsigned char>(record.size())))
            return fail("the card refused to write the PIN-policy file");
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

namespace {

// The value block: L bytes FF with the value over its start.
Secret blockOf(const Secret& value, std::size_t length) {
    Secret block(length);
    std::fill(block.ptr(), block.ptr() + length, 0xFF);
    if (!value.empty()) std::copy(value.ptr(), value.ptr() + value.size(), block.ptr());
    return block;
}

}  // namespace

bool CardSteps::recreatePins(const Secret& pin, const Secret& puk, unsigned pinTries, unsigned pukTries,
                             int blockSize) {
    m_error.clear();
    cMutex lock(m_manager.mutex());
    Slot* slot = nullptr;
    const std::wstring reader = currentReader(slot);
    if (reader.empty()) return true;
    // Everything is checked before anything is deleted.
    if (blockSize < 1 || blockSize > 112) return fail("the PIN block size must be 1 to 112 bytes");
    const auto L = static_cast<std::size_t>(blockSize);
    if (pin.empty() || pin.size() > L) return fail("the new user password does not fit the PIN block");
    if (puk.empty() || puk.size() > L) return fail("the new administrator password does not fit the PIN block");
    if (pinTries > 255 || pukTries > 255) return fail("a try counter does not fit one byte");
    if (!m_key.available()) return fail(m_key.message());
    const Secret pinBlock = blockOf(pin, L), pukBlock = blockOf(puk, L);
    try {
        PCSCManager pcsc;
        IASCard card(pcsc, reader, m_key.key());
        card.setTrace(m_trace);
        if (!sameCard(*slot, card)) return false;
        CardTransaction transaction(card);
        if (!administer(card)) return false;
        // A missing object is no failure of its deletion.
        card.deletePIN(IASCard::PIN_ID);
        if (!card.createPIN(IASCard::PIN_ID, static_cast<unsigned char>(pinTries), static_cast<unsigned char>(L),
                            pinBlock))
            return fail("the card refused to create the user PIN; the PUK is unchanged");
        card.deletePIN(IASCard::PUK_ID);
        if (!card.createPIN(IASCard::PUK_ID, static_cast<unsigned char>(pukTries), static_cast<unsigned char>(L),
                            pukBlock))
            return fail("the card refused to create the PUK; the new user PIN is in place");
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

void installCardPolicyReader(SlotsManager& manager) {
    SlotsManager* m = &manager;
    manager.setCardPolicyReader([m](Slot& slot, std::vector<unsigned char>& record) {
        CardSteps steps(*m, CardAdminKey{});
        return steps.readPinPolicy(slot, record);
    });
}

}  // namespace corvex::manager
