// The owner of a card's APDU stack: the logging layer over the reader and, when the card needs a
// secure channel, the PACE layer above it, wired to the per-reader context cache for passwords
// and session state and to the user-interaction manager for prompts. One machine-wide mutex lets
// one process at a time ask the user for a secure-channel password.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/card/types/CardTypes.h"
#include "chipcore/core/IPCMutex.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/SCardReader.h"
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
    // logging layer. Null when the card needs a secure channel this build cannot set up
    // (OPACITY): such a card must not be used at all.
    chipcore::iso7816::ApduStack* getStack();
    // The logging layer: commands sent without secure messaging.
    chipcore::iso7816::ApduStack* getApduStack() { return apduStack.get(); }
    chipcore::iso7816::SCardReader* getReader() { return reader.get(); }
    // Sets the channel up now rather than at the first command.
    void initStack();

    // The card's current selection, as far as the processes sharing the reader's record can
    // tell. A card transaction of the token (beginUse/endUse, nested) leaves a fresh mark in the
    // record while it runs and puts the previous one back at its end only when no command that
    // may change the selection (the reader's selectionChanges) was sent meanwhile.
    // markSelection, inside a transaction after the token went to its location, leaves a mark
    // of its own and returns it (empty without the shared cache); selectionUnchanged tells
    // whether the record held that mark when this transaction began and nothing changed since.
    void beginUse();
    void endUse();
    std::vector<uint8_t> markSelection();
    bool selectionUnchanged(const std::vector<uint8_t>& mark);

private:
    void buildPaceSMStack();
    bool promptPaceCredential(int type, chipcore::core::IntBuffer<uint8_t>& value, chipcore::iso7816::ApduStack* stack);
    // Steps 5.1 to 5.4 of a prompt, under the prompt locks: true when the user answered.
    bool promptUnderLock(int type, const std::string& name, chipcore::core::IntBuffer<uint8_t>& value);
    bool cachedCredential(const std::string& name, chipcore::core::IntBuffer<uint8_t>& value);
    // A fresh random mark written to the reader's record; false (mark empty) when it could not be.
    bool writeSelection(std::vector<uint8_t>& mark);

    // Destroyed after every layer over it.
    std::shared_ptr<chipcore::iso7816::SCardReader> reader;
    std::unique_ptr<ApduLoggingLayer> apduStack;
    std::unique_ptr<chipcore::pace::PaceStack> smStack;
    std::string readerName;
    CtxManager* ctxManager;
    chipcore::pace::PaceParameters paceParameters;
    std::time_t lastPromptTime = 0;
    chipcore::card::CardType cardType;
    std::vector<uint8_t> applicationAid;
    std::unique_ptr<chipcore::core::IPCMutex> promptMutex;
    // The card needs a channel that is not available: no stack at all.
    bool channelUnavailable = false;
    // The transactions open, the mark found in the record at the outermost begin (or the one
    // left since by markSelection) and the reader's selectionChanges when it was taken.
    int useDepth = 0;
    std::vector<uint8_t> selectionAtBegin;
    uint64_t changesAtBegin = 0;
    // The reader's selectionChanges when the last outermost transaction ended.
    uint64_t changesAtEnd = UINT64_MAX;
};

}  // namespace corvex::pkcs11
