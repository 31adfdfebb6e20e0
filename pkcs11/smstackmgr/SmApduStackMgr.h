// The owner of a card's APDU stack: the logging layer over the reader and, when the card needs a
// secure channel, the PACE or OPACITY layer above it, wired to the per-reader context cache for passwords
// and session state and to the user-interaction manager for prompts. One machine-wide mutex lets
// one process at a time ask the user for a secure-channel password.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chipcore/card/types/CardTypes.h"
#include "chipcore/core/IPCMutex.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/opacity/OpacityStack.h"
#include "chipcore/pace/PaceStack.h"
#include "pkcs11/apdulog/ApduLoggingLayer.h"

namespace corvex::pkcs11 {

class CtxManager;

class SmApduStackMgr {
public:
    static constexpr const char* kPromptMutexName = "Corvex_SM_UI_Prompt_Mutex";

    // The reader (may be null) is kept alive for the layers over it; the logging layer is taken
    // over. The card profile is not used.
    SmApduStackMgr(std::string readerName, CtxManager* ctxManager, std::shared_ptr<chipcore::iso7816::SCardReader> reader,
                   std::unique_ptr<ApduLoggingLayer> apduStack, chipcore::card::CardType cardType,
                   chipcore::card::CardProfile cardProfile, bool smRequired);
    // The same for a read of one application (its AID goes to PACE).
    SmApduStackMgr(std::string readerName, CtxManager* ctxManager, std::shared_ptr<chipcore::iso7816::SCardReader> reader,
                   std::unique_ptr<ApduLoggingLayer> apduStack, chipcore::card::CardType cardType,
                   chipcore::card::CardProfile cardProfile, bool smRequired, std::vector<uint8_t> applicationAid);
    ~SmApduStackMgr();
    SmApduStackMgr(const SmApduStackMgr&) = delete;
    SmApduStackMgr& operator=(const SmApduStackMgr&) = delete;

    // The stack for card commands: the secure-messaging layer when one was built, else the
    // logging layer.
    chipcore::iso7816::ApduStack* getStack();
    // A PIV card announces an OPACITY suite (learnt from its answer to a SELECT in clear in this
    // transaction, sent when none was seen), or the shared cache holds a session of it.
    bool announcesOpacity();
    // The card algorithms a PIV card's FCI lists, as announcesOpacity learnt them.
    const std::vector<uint8_t>& getCardAlgorithms() const { return cardAlgorithms; }
    // The OPACITY channel could not be set up and a command was refused for it.
    // A channel up without the pairing code its card asked for counts as refused: the log-in sets
    // it up again with the code (retryRefusedChannel).
    bool channelRefused() const {
        return opacityStack && (opacityStack->hasRefused() || opacityStack->awaitsPairing());
    }
    // Sets a PIV card's OPACITY channel up when the card needs it; false when it refused it.
    bool prepareChannel() { return !opacityStack || opacityStack->prepareChannel(); }
    // Sets a refused channel up once more; true when no refusal stands. A secure-channel request
    // the user cancelled for this insertion may be asked again from here on.
    bool retryRefusedChannel();
    // The logging layer: commands sent without secure messaging.
    chipcore::iso7816::ApduStack* getApduStack() { return apduStack.get(); }
    chipcore::iso7816::SCardReader* getReader() { return reader.get(); }
    // Sets the channel up now rather than at the first command.
    void initStack();

    // What the library's processes know of the card in the reader, kept in the reader's shared
    // record as a claim: the place the card is at (placeOf) and the try counters of credentials
    // there as a status read would answer them, after random bytes. A claim is written only at
    // the end of a token's card transaction (beginUse/endUse, nested): the one the transaction
    // took or made, provided its reader sent nothing since that may have moved the card or
    // changed a credential (the reader's selectionChanges) but verifications whose answers it
    // kept. While a transaction runs the record holds random bytes alone (no claim); a
    // transaction takes the claim it finds only when its reader sent nothing between its
    // transactions either. A transaction that ends with the card at an application its reader saw
    // selected by name claims that application (no counter known). A transaction that made no claim of its own and whose reader sent
    // nothing since before the reader's transaction was taken gives the record back the claim it
    // found (the card is as it was), without taking that claim itself later. What programs
    // outside the library send is not seen.
    // base: the reader's selectionChanges before the reader's transaction was begun; held: it was
    // taken.
    void beginUse(uint64_t base, bool held);
    void endUse();
    // Called at the start of this manager's outermost transaction (also one nested in another
    // manager's over the same reader) when the reader reconnected the card since this manager's
    // last one (a reset by another program, seen through PC/SC): the claim is gone already (the
    // reader counted the reconnection as a change), the handler drops what the token believes
    // the card holds. It is called without the claim state's lock.
    void setCardResetHandler(std::function<void()> handler);
    // The next outermost transaction is part of a reader transaction begun at that count (held:
    // taken) with commands before it: a token's creation.
    void joinTransaction(uint64_t base, bool held);
    // Inside a transaction after the token went to place: the claim in force is that place's
    // (the one found when it is that place's and still holds, else a new one knowing no counter).
    void markSelection(const std::vector<uint8_t>& place);
    // The claim in force is that place's.
    bool atPlace(const std::vector<uint8_t>& place) const;
    // A credential's try counter (key: its kind and card reference) under the claim in force.
    bool knownCounter(uint16_t key, uint8_t& tries) const;
    void keepCounter(uint16_t key, uint8_t tries);
    // After a verification of that credential sent when the reader's count was changes: when it
    // was the only command counted since and the claim was in force before it, its answer
    // (answered: tries, as a status read would now answer) is kept and the claim holds on;
    // otherwise nothing is claimed any more.
    void verificationAnswered(uint16_t key, bool answered, uint8_t tries, uint64_t changes);
    // Drops the claim in force (after commands the reader does not see: a PIN-pad entry).
    void forgetSelection();
    // Leaves the reader's record with a value that claims nothing: before commands sent outside a
    // token's transaction (a token's creation), inside the reader transaction that holds them.
    // False when the record could not be written.
    static bool withdrawClaim(CtxManager* ctxManager, const std::string& readerName);
    // The reader's selectionChanges (0 without a reader).
    uint64_t changes() const { return reader ? reader->selectionChanges() : 0; }
    // Counts, for the managers over this reader object, the outermost transactions that may have
    // found the card as another process of the library left it (the reader's record did not hold
    // the value they wrote last; without the shared cache: every one; a reader's transaction not
    // taken), and the changes of the card's objects a token here made (objectsWritten). Read
    // inside a transaction: unchanged since a count read earlier, the card's objects are as they
    // were then (programs outside the library are not seen).
    uint64_t othersSeen() const;
    void objectsWritten();
    // Outside a transaction of these managers: true when no other process of the library had the
    // card since their last one (the reader's record still holds the value they left), so that a
    // transaction now would count nobody (programs outside the library are not seen).
    bool othersAbsentSince() const;
    // The card's marker of its last update for a place (the application it is read for), read
    // from the card at the othersSeen count at (reread: with the files it stands for, which the
    // cache took); another token over the reader takes both while the count holds instead of
    // reading them again.
    void markerRead(const std::string& place, uint64_t at, const std::vector<uint8_t>& marker, bool reread);
    bool knownMarker(const std::string& place, uint64_t at, std::vector<uint8_t>& marker, bool& reread) const;
    // The place of a location: the elements of its directory path, each with its length before
    // it (the file identifier is not part of it).
    static std::vector<uint8_t> placeOf(const chipcore::datamodel::CardPath& path);

private:
    void buildPaceSMStack();
    void buildOpacitySMStack();
    // The session-key and session-parameter handlers of the reader's shared record.
    void addSessionHandlers(chipcore::iso7816::SmStackLayer& stack);
    bool promptPairingCode(chipcore::core::IntBuffer<uint8_t>& value);
    bool promptPaceCredential(int type, chipcore::core::IntBuffer<uint8_t>& value, chipcore::iso7816::ApduStack* stack);
    // Steps 5.1 to 5.4 of a prompt, under the prompt locks: true when the user answered.
    bool promptUnderLock(int type, const std::string& name, chipcore::core::IntBuffer<uint8_t>& value);
    bool cachedCredential(const std::string& name, chipcore::core::IntBuffer<uint8_t>& value);
    // The callers of these hold the claim state's lock.
    bool claimInForce() const;
    bool atPlaceLocked(const std::vector<uint8_t>& place) const;
    // beginUse's claim: the one found in the record when it still holds.
    void takeClaim(uint64_t base, bool held);
    // Reads a claim of the record; false for a value that claims nothing or does not parse.
    bool parseClaim(const std::vector<uint8_t>& value);
    // The claim in force as the record holds it; empty when the random source fails.
    std::vector<uint8_t> encodeClaim() const;
    // Writes the claim in force into the record, adding its entry when it is gone (everything
    // cached for the reader was removed during the transaction: the token found the cache filled
    // for another card).
    void storeClaim();

    // Destroyed after every layer over it.
    std::shared_ptr<chipcore::iso7816::SCardReader> reader;
    std::unique_ptr<ApduLoggingLayer> apduStack;
    std::unique_ptr<chipcore::iso7816::SmStackLayer> smStack;
    chipcore::opacity::OpacityStack* opacityStack = nullptr;
    // The card of this insertion refused the OPACITY set-up (true) or set it up on a retry.
    void noteChannelRefusal(bool refused);
    // A token of this process met that refusal on the card of this insertion.
    bool refusedBefore();
    // This process's count of card events of the reader and the ATR; empty when unknown.
    std::vector<uint8_t> processInsertion();
    // processInsertion behind the context's slot listing.
    std::vector<uint8_t> listingInsertion();
    // The user cancelled a secure-channel request for the card of this insertion, and
    // remembering (or forgetting, answered) that after a request.
    bool requestCancelledBefore();
    void noteRequestAnswer(bool answered);
    // The card's verdict on the secure-channel code presented for this insertion: a refusal
    // (tries: what the card said are left, -1 when it did not say) is told in the next request,
    // which comes without the pause between two requests; an accepted code ends it.
    void noteCodeVerdict(bool refused, int tries);
    // The refusal the next request tells: none when the card took the last code or this is
    // another insertion.
    bool codeRefused(int& tries);
    // The reader's card-event count and the card's ATR; empty when the reader cannot tell.
    std::vector<uint8_t> currentInsertion();
    // Marks the shared cache's session ended when it was set up on another card insertion.
    void dropSessionOfAnotherInsertion();
    std::vector<uint8_t> cardAlgorithms;
    std::string readerName;
    CtxManager* ctxManager;
    chipcore::pace::PaceParameters paceParameters;
    std::time_t lastPromptTime = 0;
    chipcore::card::CardType cardType;
    std::vector<uint8_t> applicationAid;
    std::unique_ptr<chipcore::core::IPCMutex> promptMutex;
public:
    // What the managers over one reader object (the tokens of one card share its connection)
    // know of the claim, kept as one: the transactions open and the claim in force in the
    // outermost one with the reader's counts when it was taken.
    struct ClaimState {
        // Guards the state and each manager's card resets and reset handler: threads of the
        // tokens over the reader (signatures run without their token's lock, a log-out, a reset
        // seen by one of them) use it at once. Only the reader, the shared cache and the random
        // source are called under it; never the reset handler.
        mutable std::mutex mutex;
        int useDepth = 0;
        bool claimed = false;
        std::vector<uint8_t> claimPlace;
        std::map<uint16_t, uint8_t> claimCounters;
        uint64_t changesAtClaim = 0;
        uint64_t directoryAtClaim = 0;
        // The reader's selectionChanges when the last outermost transaction ended; none before the
        // first (the token's creation sent commands outside any transaction).
        uint64_t changesAtEnd = UINT64_MAX;
        // The outermost transaction: the count before the reader's transaction, whether it was taken,
        // the record's value found and whether commands the reader does not see went.
        uint64_t changesAtBase = UINT64_MAX;
        bool baseHeld = false;
        std::vector<uint8_t> foundValue;
        bool unseenCommands = false;
        // Set by joinTransaction for the next outermost transaction.
        bool joined = false;
        uint64_t joinedBase = UINT64_MAX;
        bool joinedHeld = false;
        // The claim this manager gave back without making it: never taken by it.
        std::vector<uint8_t> restoredValue;
        // What these managers last wrote to the reader's record, and othersSeen.
        std::vector<uint8_t> ownValue;
        uint64_t othersCount = 0;
        // markerRead's last marker, its place and count.
        std::string markerPlace;
        uint64_t markerAt = UINT64_MAX;
        std::vector<uint8_t> marker;
        bool markerReread = false;
    };
    std::shared_ptr<ClaimState> state;
    // The state shared by the managers over that reader object (a fresh one without a reader).
    static std::shared_ptr<ClaimState> claimStateOf(const chipcore::iso7816::SCardReader* reader);

private:
    // This manager's open uses (beginUse/endUse, under the state's lock), the reader's card
    // resets at its last outermost one, and what to do after one.
    int ownDepth = 0;
    uint64_t resetsAtUse = 0;
    std::function<void()> onCardReset;
};

}  // namespace corvex::pkcs11
