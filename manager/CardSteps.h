// The direct card steps of the initialisation wizard on the current token's IAS applet: reading
// and writing the PIN-policy record, and re-creating the user PIN and the PUK. Each runs under
// the slot manager's lock and in one PC/SC transaction, ended without a reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager/CardAdminKey.h"
#include "manager/IasCard.h"
#include "manager/Secret.h"

namespace corvex::manager {

class SlotsManager;
class Slot;

class CardSteps {
public:
    using Bytes = std::vector<unsigned char>;
    static constexpr std::size_t kPolicyRecordSize = 17;

    CardSteps(SlotsManager& manager, CardAdminKey key) : m_manager(manager), m_key(std::move(key)) {}

    // Every exchanged command and answer goes here as well (tests).
    void setTrace(CardBase::Trace trace) { m_trace = std::move(trace); }

    // The card's PIN-policy record. True with the record untouched when there is no current
    // token or it has no reader; false on a PC/SC or card failure (record untouched: a failed
    // selection is never followed by a read of another file).
    bool readPinPolicy(Bytes& record);
    // The same for a given slot (the slot lock is held by the caller).
    bool readPinPolicy(Slot& slot, Bytes& record);

    // Writes the 17-byte record after the mutual authentication; true when nothing had to be
    // written (no current token) or the write succeeded.
    bool updatePinPolicy(const Bytes& record);

    // Deletes and re-creates the user PIN and the PUK with the block size, values and tries.
    // Every input is checked before the first deletion; the PIN is re-created before the PUK is
    // deleted, so a failure half-way leaves one of them usable. True without a current token.
    bool recreatePins(const Secret& pin, const Secret& puk, unsigned pinTries, unsigned pukTries, int blockSize);

    // Why the last step failed; empty after a success.
    const std::string& error() const { return m_error; }

private:
    // The reader of the current slot, empty when there is none.
    std::wstring currentReader(Slot*& slot);
    bool fail(const std::string& why);
    // The card of the slot's reader: the same card the token came from (ATR) or an error.
    bool sameCard(const Slot& slot, IASCard& card);
    // The IAS applet and its MF selected, then the administrative authentication: the opening
    // of both writing steps, with the same reason for the same refusal.
    bool administer(IASCard& card);

    SlotsManager& m_manager;
    CardAdminKey m_key;
    CardBase::Trace m_trace;
    std::string m_error;
};

// The slot manager reads a token's card record through the direct card access (used when
// ReadCardPinPolicyInfo is on).
void installCardPolicyReader(SlotsManager& manager);

}  // namespace corvex::manager
