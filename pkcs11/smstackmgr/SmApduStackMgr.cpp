#include "pkcs11/smstackmgr/SmApduStackMgr.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>


#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/eac/PaceCredential.h"
#include "chipcore/framework-crypto/SecureRandom.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/smstackmgr/SelectionClaim.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

namespace {

using chipcore::core::IntBuffer;
using chipcore::core::Logger;
using chipcore::iso7816::ApduStack;

Logger* plog() { return gLogger.get(); }

// The named mutex counts recursion per process: threads of this process (a token made on the
// reader watcher while an application thread prompts for another reader) queue here first.
std::timed_mutex& processPromptLock() {
    static std::timed_mutex lock;
    return lock;
}

// Statuses under which the card is still there to be asked for.
bool cardAvailable(uint32_t status) {
    return status == 0 || status == 0x8010002F || status == 0x80100068;
}

std::vector<uint8_t> clearCopy(const IntBuffer<uint8_t>& value) {
    return value.data();
}

// The claim state of each reader object the managers of this process use.
std::mutex gClaimStatesMutex;
std::map<const chipcore::iso7816::SCardReader*, std::weak_ptr<SmApduStackMgr::ClaimState>>& claimStates() {
    static std::map<const chipcore::iso7816::SCardReader*, std::weak_ptr<SmApduStackMgr::ClaimState>> states;
    return states;
}

}  // namespace

std::shared_ptr<SmApduStackMgr::ClaimState> SmApduStackMgr::claimStateOf(const chipcore::iso7816::SCardReader* reader) {
    if (!reader) return std::make_shared<ClaimState>();
    std::lock_guard<std::mutex> lock(gClaimStatesMutex);
    auto& states = claimStates();
    std::erase_if(states, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<ClaimState> found = states[reader].lock();
    if (!found) {
        found = std::make_shared<ClaimState>();
        states[reader] = found;
    }
    return found;
}

namespace {

}  // namespace

SmApduStackMgr::SmApduStackMgr(std::string name, CtxManager* context,
                               std::shared_ptr<chipcore::iso7816::SCardReader> cardReader,
                               std::unique_ptr<ApduLoggingLayer> logging, chipcore::card::CardType type,
                               chipcore::card::CardProfile profile, bool smRequired)
    : SmApduStackMgr(std::move(name), context, std::move(cardReader), std::move(logging), type, profile, smRequired,
                     {}) {}

SmApduStackMgr::SmApduStackMgr(std::string name, CtxManager* context,
                               std::shared_ptr<chipcore::iso7816::SCardReader> cardReader,
                               std::unique_ptr<ApduLoggingLayer> logging, chipcore::card::CardType type,
                               chipcore::card::CardProfile, bool smRequired, std::vector<uint8_t> aid)
    : reader(std::move(cardReader)),
      apduStack(std::move(logging)),
      readerName(std::move(name)),
      ctxManager(context),
      cardType(type),
      applicationAid(std::move(aid)) {
    state = claimStateOf(reader.get());
    // Resets before the manager (the token's creation) are behind what the token reads.
    if (reader) resetsAtUse = reader->cardResets();
    Pkcs11Settings* settings = gSettings.get();
    if (settings && settings->isSMDisabled()) return;
    promptMutex = std::make_unique<chipcore::core::IPCMutex>(kPromptMutexName,
                                                             ctxManager ? ctxManager->getSessionId() : 0xFFFFFFFF);
    if (cardType == chipcore::card::CardType::Piv) {
        buildOpacitySMStack();
        return;
    }
    if (smRequired || (settings && settings->getSMMode() == 3)) buildPaceSMStack();
}

namespace {

constexpr const char* kSelectionKey = "!SELECTION!";
constexpr std::size_t kClaimRandom = SelectionClaim::kRandomBytes;

// The single application a place names by its name, if it names one.
std::vector<uint8_t> applicationOf(const std::vector<uint8_t>& place) {
    if (place.empty() || place[0] + 1u != place.size() || place[0] == 2) return {};
    return {place.begin() + 1, place.end()};
}

// A value of the record that claims nothing: random bytes only.
bool busyValue(std::vector<uint8_t>& value) {
    value.assign(kClaimRandom, 0);
    try {
        chipcore::crypto::SecureRandom::generateFromKernel(value.data(), value.size());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> SmApduStackMgr::placeOf(const chipcore::datamodel::CardPath& path) {
    std::vector<uint8_t> place;
    for (const auto& element : path.adfList) {
        if (element.empty() || element.size() > 255) continue;
        place.push_back(static_cast<uint8_t>(element.size()));
        place.insert(place.end(), element.begin(), element.end());
    }
    return place;
}

bool SmApduStackMgr::parseClaim(const std::vector<uint8_t>& value) {
    std::optional<SelectionClaim> claim = SelectionClaim::parse(value.data(), value.size());
    state->claimPlace.clear();
    state->claimCounters.clear();
    if (!claim) return false;
    state->claimPlace = std::move(claim->place);
    state->claimCounters = std::move(claim->counters);
    return true;
}

std::vector<uint8_t> SmApduStackMgr::encodeClaim() const {
    std::vector<uint8_t> random;
    if (!busyValue(random)) return {};
    SelectionClaim claim;
    claim.place = state->claimPlace;
    claim.counters = state->claimCounters;
    return claim.encode(random);
}

bool SmApduStackMgr::claimInForce() const {
    return state->useDepth > 0 && reader && state->claimed && reader->selectionChanges() == state->changesAtClaim;
}

void SmApduStackMgr::setCardResetHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(state->mutex);
    onCardReset = std::move(handler);
}

void SmApduStackMgr::joinTransaction(uint64_t base, bool held) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->joined = true;
    state->joinedBase = base;
    state->joinedHeld = held;
}

void SmApduStackMgr::beginUse(uint64_t base, bool held) {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        const bool outermost = state->useDepth++ == 0;
        // The reset check is this manager's own: a use nested in another token's use still
        // learns of a reset this token has not seen.
        if (ownDepth++ > 0 || !reader) return;
        const uint64_t resets = reader->cardResets();
        const bool reset = resets != resetsAtUse;
        resetsAtUse = resets;
        if (outermost) takeClaim(base, held);
        if (reset) handler = onCardReset;
    }
    // The handler takes the token's lock and sends commands (which come back here).
    if (handler) handler();
}

void SmApduStackMgr::takeClaim(uint64_t base, bool held) {
    if (!ctxManager || !ctxManager->hasCache()) {
        ++state->othersCount;
        return;
    }
    if (state->joined) {
        base = state->joinedBase;
        held = held && state->joinedHeld;
        state->joined = false;
    }
    state->claimed = false;
    state->unseenCommands = false;
    state->changesAtBase = base;
    state->baseHeld = held;
    state->foundValue.clear();
    ctxManager->getData(readerName, kSelectionKey, state->foundValue);
    state->changesAtClaim = reader->selectionChanges();
    state->directoryAtClaim = reader->directoryChanges();
    // A claim holds only when this reader sent nothing since its last transaction either, and
    // not when it is the one this manager only gave back.
    const bool holds = state->changesAtClaim == state->changesAtEnd && state->foundValue != state->restoredValue && parseClaim(state->foundValue);
    if (!held || state->ownValue.empty() || state->foundValue != state->ownValue) ++state->othersCount;
    // Another process that comes while this one holds the card (or after it ended without
    // closing the transaction) finds a value that claims nothing.
    std::vector<uint8_t> busy;
    const bool withdrawn = busyValue(busy) && (ctxManager->updateData(readerName, kSelectionKey, busy) ||
                                               ctxManager->addData(readerName, kSelectionKey, busy));
    state->ownValue = withdrawn ? busy : std::vector<uint8_t>();
    if (!withdrawn) return;
    state->claimed = holds;
    // The card is at the state->claimed application: selecting it again changes nothing.
    if (state->claimed) {
        const std::vector<uint8_t> application = applicationOf(state->claimPlace);
        if (!application.empty()) reader->assumeApplication(application);
    }
}

void SmApduStackMgr::endUse() {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (ownDepth > 0) --ownDepth;
    if (state->useDepth == 0 || --state->useDepth > 0 || !reader || !ctxManager || !ctxManager->hasCache()) return;
    const uint64_t now = reader->selectionChanges();
    const std::vector<uint8_t> application = reader->currentApplication();
    if (state->claimed && now == state->changesAtClaim) {
        storeClaim();
    } else if (!state->unseenCommands && !application.empty() && application.size() <= 255) {
        // The reader saw the card go to that application by its name, with nothing since that may
        // have moved it: the claim is that application's, knowing no counter.
        state->claimPlace.assign(1, static_cast<uint8_t>(application.size()));
        state->claimPlace.insert(state->claimPlace.end(), application.begin(), application.end());
        state->claimCounters.clear();
        storeClaim();
    } else if (state->baseHeld && !state->unseenCommands && now == state->changesAtBase &&
               SelectionClaim::parse(state->foundValue.data(), state->foundValue.size())) {
        // Nothing went to the card since the claim was found, and no other process came between.
        if (ctxManager->updateData(readerName, kSelectionKey, state->foundValue)) {
            state->restoredValue = state->foundValue;
            state->ownValue = state->foundValue;
        }
    } else if (!state->ownValue.empty()) {
        // Otherwise the value that claims nothing stays; where this transaction emptied the
        // reader's cache (a card other than the one it was filled for), it goes back, so that the
        // next transaction does not count this one as another process's.
        std::vector<uint8_t> found;
        if (!ctxManager->getData(readerName, kSelectionKey, found) &&
            !ctxManager->addData(readerName, kSelectionKey, state->ownValue))
            state->ownValue.clear();
    }
    state->claimed = false;
    state->foundValue.clear();
    state->changesAtEnd = now;
}

void SmApduStackMgr::storeClaim() {
    const std::vector<uint8_t> value = encodeClaim();
    if (value.empty()) return;
    const bool stored =
        ctxManager->updateData(readerName, kSelectionKey, value) || ctxManager->addData(readerName, kSelectionKey, value);
    // Unknown when it failed: the record may hold the busy value or not.
    state->ownValue = stored ? value : std::vector<uint8_t>();
}

uint64_t SmApduStackMgr::othersSeen() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->othersCount;
}

void SmApduStackMgr::objectsWritten() {
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->othersCount;
}

bool SmApduStackMgr::othersAbsentSince() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!reader || !ctxManager || !ctxManager->hasCache() || state->useDepth > 0 || state->ownValue.empty())
        return false;
    std::vector<uint8_t> found;
    return ctxManager->getData(readerName, kSelectionKey, found) && found == state->ownValue;
}

void SmApduStackMgr::markerRead(const std::string& place, uint64_t at, const std::vector<uint8_t>& marker,
                                bool reread) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // A marker already known at this count with its files read again stays so.
    if (state->markerAt == at && state->markerPlace == place && state->marker == marker && state->markerReread)
        return;
    state->markerPlace = place;
    state->markerAt = at;
    state->marker = marker;
    state->markerReread = reread;
}

bool SmApduStackMgr::knownMarker(const std::string& place, uint64_t at, std::vector<uint8_t>& marker,
                                 bool& reread) const {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->useDepth == 0 || state->markerAt != at || state->othersCount != at || state->markerPlace != place ||
        state->marker.empty())
        return false;
    marker = state->marker;
    reread = state->markerReread;
    return true;
}

void SmApduStackMgr::markSelection(const std::vector<uint8_t>& place) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->useDepth == 0 || !reader || !ctxManager || !ctxManager->hasCache() || place.empty()) return;
    if (atPlaceLocked(place)) return;
    state->claimed = true;
    state->claimPlace = place;
    state->claimCounters.clear();
    state->changesAtClaim = reader->selectionChanges();
    state->directoryAtClaim = reader->directoryChanges();
}

bool SmApduStackMgr::atPlace(const std::vector<uint8_t>& place) const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return atPlaceLocked(place);
}

bool SmApduStackMgr::atPlaceLocked(const std::vector<uint8_t>& place) const {
    return claimInForce() && !place.empty() && place == state->claimPlace;
}

bool SmApduStackMgr::knownCounter(uint16_t key, uint8_t& tries) const {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!claimInForce()) return false;
    const auto known = state->claimCounters.find(key);
    if (known == state->claimCounters.end()) return false;
    tries = known->second;
    return true;
}

void SmApduStackMgr::keepCounter(uint16_t key, uint8_t tries) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (claimInForce()) state->claimCounters[key] = tries;
}

void SmApduStackMgr::verificationAnswered(uint16_t key, bool answered, uint8_t tries, uint64_t changes) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->claimed || !reader) return;
    const uint64_t now = reader->selectionChanges();
    if (now == changes) return;
    if (now != changes + 1 || state->changesAtClaim != changes || reader->directoryChanges() != state->directoryAtClaim) {
        state->claimed = false;
        return;
    }
    if (answered)
        state->claimCounters[key] = tries;
    else
        state->claimCounters.erase(key);
    state->changesAtClaim = now;
}

void SmApduStackMgr::forgetSelection() {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->claimed = false;
    state->unseenCommands = true;
}

bool SmApduStackMgr::withdrawClaim(CtxManager* context, const std::string& name) {
    if (!context || !context->hasCache()) return false;
    std::vector<uint8_t> busy;
    return busyValue(busy) &&
           (context->updateData(name, kSelectionKey, busy) || context->addData(name, kSelectionKey, busy));
}

SmApduStackMgr::~SmApduStackMgr() {
    // The secure-messaging layer goes before the context it reads and the layer under it.
    smStack.reset();
}

ApduStack* SmApduStackMgr::getStack() {
    if (smStack) return smStack.get();
    return apduStack.get();
}

void SmApduStackMgr::initStack() {
    if (smStack) smStack->establishSm();
}

namespace {

// The card insertion a fact belongs to: the reader's card-event count (4 bytes, big-endian; for
// this process's own facts 8, with the service context, SCardReader::readProcessInsertion) and
// the ATR.
std::vector<uint8_t> insertionOf(uint64_t cardEvents, std::size_t width, const IntBuffer<uint8_t>& atr) {
    std::vector<uint8_t> record(width);
    for (std::size_t i = 0; i < width; ++i) record[i] = static_cast<uint8_t>(cardEvents >> (8 * (width - 1 - i)));
    record.insert(record.end(), atr.begin(), atr.end());
    return record;
}

// The card insertions, by reader, whose OPACITY set-up the card refused in this process: the
// other tokens of the insertion answer from that refusal (fail closed) instead of asking again.
std::mutex gRefusalMutex;
std::map<std::string, std::vector<uint8_t>>& refusedInsertions() {
    static std::map<std::string, std::vector<uint8_t>> insertions;
    return insertions;
}

// The card insertions, by reader, whose secure-channel request (pairing code, PACE password)
// the user cancelled in this process, with the slot listing it was in (8 bytes before the
// insertion): not asked again for that insertion in that listing, nor before the application
// asks for a log-in.
std::mutex gCancelMutex;
std::map<std::string, std::vector<uint8_t>>& cancelledInsertions() {
    static std::map<std::string, std::vector<uint8_t>> insertions;
    return insertions;
}

// The card insertions, by reader, whose SELECT answer a token of this process read without a
// suite, with the card algorithms it listed after the insertion.
std::mutex gNoSuiteMutex;
std::map<std::string, std::vector<uint8_t>>& noSuiteInsertions() {
    static std::map<std::string, std::vector<uint8_t>> insertions;
    return insertions;
}

// The card insertions, by reader, whose last secure-channel code the card refused in this
// process, with the tries the card said are left (-1 when it did not say).
struct CodeRefusal {
    std::vector<uint8_t> insertion;
    int tries = -1;
};
std::mutex gCodeRefusalMutex;
std::map<std::string, CodeRefusal>& codeRefusals() {
    static std::map<std::string, CodeRefusal> refusals;
    return refusals;
}

}  // namespace

// The card insertion a secure-messaging session in the shared cache was set up on.
constexpr const char* kSessionInsertionKey = "!SM!INSERTION";

std::vector<uint8_t> SmApduStackMgr::currentInsertion() {
    uint32_t cardEvents = 0;
    if (!reader || !reader->readCardEvents(cardEvents)) return {};
    return insertionOf(cardEvents, 4, reader->getAtr());
}

void SmApduStackMgr::dropSessionOfAnotherInsertion() {
    if (!ctxManager || !ctxManager->hasCache()) return;
    bool on = false;
    std::vector<uint8_t> ssc, mcv;
    const bool known = ctxManager->getSMParameters(readerName, on, ssc, mcv);
    chipcore::core::secureErase(ssc);
    chipcore::core::secureErase(mcv);
    if (!known || !on) return;
    const std::vector<uint8_t> now = currentInsertion();
    std::vector<uint8_t> stored;
    if (!now.empty() && ctxManager->getData(readerName, kSessionInsertionKey, stored) && stored == now) return;
    bool off = false;
    ctxManager->setSMParameters(readerName, off, {}, {});
}

void SmApduStackMgr::noteChannelRefusal(bool refused) {
    uint64_t cardEvents = 0;
    const bool counted = reader && reader->readProcessInsertion(cardEvents);
    std::lock_guard<std::mutex> lock(gRefusalMutex);
    if (refused && counted)
        refusedInsertions()[readerName] = insertionOf(cardEvents, 8, reader->getAtr());
    else
        refusedInsertions().erase(readerName);
}

std::vector<uint8_t> SmApduStackMgr::processInsertion() {
    uint64_t cardEvents = 0;
    if (!reader || !reader->readProcessInsertion(cardEvents)) return {};
    return insertionOf(cardEvents, 8, reader->getAtr());
}

bool SmApduStackMgr::refusedBefore() {
    const std::vector<uint8_t> insertion = processInsertion();
    if (insertion.empty()) return false;
    std::lock_guard<std::mutex> lock(gRefusalMutex);
    const auto it = refusedInsertions().find(readerName);
    return it != refusedInsertions().end() && it->second == insertion;
}

std::vector<uint8_t> SmApduStackMgr::listingInsertion() {
    std::vector<uint8_t> insertion = processInsertion();
    if (insertion.empty()) return insertion;
    const uint64_t listing = ctxManager ? ctxManager->listing() : 0;
    std::vector<uint8_t> record = insertionOf(listing, 8, {});
    record.insert(record.end(), insertion.begin(), insertion.end());
    return record;
}

bool SmApduStackMgr::requestCancelledBefore() {
    const std::vector<uint8_t> insertion = listingInsertion();
    if (insertion.empty()) return false;
    std::lock_guard<std::mutex> lock(gCancelMutex);
    const auto it = cancelledInsertions().find(readerName);
    if (it == cancelledInsertions().end() || it->second != insertion) return false;
    Logger::info(plog(), "The secure-channel request was cancelled for this card: not asked again");
    return true;
}

void SmApduStackMgr::noteRequestAnswer(bool answered) {
    const std::vector<uint8_t> insertion = answered ? std::vector<uint8_t>() : listingInsertion();
    std::lock_guard<std::mutex> lock(gCancelMutex);
    if (insertion.empty())
        cancelledInsertions().erase(readerName);
    else
        cancelledInsertions()[readerName] = insertion;
}

void SmApduStackMgr::noteCodeVerdict(bool refused, int tries) {
    const std::vector<uint8_t> insertion = refused ? processInsertion() : std::vector<uint8_t>();
    {
        std::lock_guard<std::mutex> lock(gCodeRefusalMutex);
        if (insertion.empty())
            codeRefusals().erase(readerName);
        else
            codeRefusals()[readerName] = CodeRefusal{insertion, tries};
    }
    if (!refused) return;
    Logger::info(plog(), "The card refused the secure-channel code given (tries left: %d): it is asked again", tries);
    lastPromptTime = 0;
}

bool SmApduStackMgr::codeRefused(int& tries) {
    tries = -1;
    const std::vector<uint8_t> insertion = processInsertion();
    if (insertion.empty()) return false;
    std::lock_guard<std::mutex> lock(gCodeRefusalMutex);
    const auto it = codeRefusals().find(readerName);
    if (it == codeRefusals().end() || it->second.insertion != insertion) return false;
    tries = it->second.tries;
    return true;
}

bool SmApduStackMgr::retryRefusedChannel() {
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(gCancelMutex);
        cancelled = cancelledInsertions().erase(readerName) > 0;
    }
    // The request the user cancelled is asked again now, not after the interval between prompts.
    if (cancelled) lastPromptTime = 0;
    return !opacityStack || opacityStack->retryAfterRefusal();
}

bool SmApduStackMgr::announcesOpacity() {
    // A session of the card that another process set up counts as its announcement.
    if (!opacityStack) return false;
    // A session left by a card of another insertion (pulled while it ran) is not this card's.
    if (!opacityStack->isSmOn()) dropSessionOfAnotherInsertion();
    if (opacityStack->isSmOn() || opacityStack->loadKeys()) return true;
    // Going without the channel is decided by this card's own answer to a SELECT in this
    // transaction, never by a record of another process or of an earlier insertion (pcscd's event
    // count starts again after a restart). Only the answer another token of this process read on
    // this insertion stands for it, once a token of it proved on the card which card this is
    // (CtxManager::provedIdentity, never shared with other processes).
    uint64_t cardEvents = 0;
    const bool counted = reader && reader->readProcessInsertion(cardEvents);
    const std::vector<uint8_t> insertion =
        counted ? insertionOf(cardEvents, 8, reader->getAtr()) : std::vector<uint8_t>();
    if (counted && ctxManager && !ctxManager->provedIdentity(readerName, cardEvents).empty()) {
        std::lock_guard<std::mutex> lock(gNoSuiteMutex);
        const auto it = noSuiteInsertions().find(readerName);
        if (it != noSuiteInsertions().end() && it->second.size() >= insertion.size() &&
            std::equal(insertion.begin(), insertion.end(), it->second.begin())) {
            cardAlgorithms.assign(it->second.begin() + static_cast<long>(insertion.size()), it->second.end());
            return false;
        }
    }
    const bool announced = opacityStack->announcedSuite() != 0;
    cardAlgorithms = opacityStack->cardAlgorithms();
    if (announced && refusedBefore()) opacityStack->adoptSetupRefusal();
    if (counted) {
        std::vector<uint8_t> record = insertion;
        record.insert(record.end(), cardAlgorithms.begin(), cardAlgorithms.end());
        std::lock_guard<std::mutex> lock(gNoSuiteMutex);
        if (announced)
            noSuiteInsertions().erase(readerName);
        else
            noSuiteInsertions()[readerName] = record;
    }
    return announced;
}

void SmApduStackMgr::buildOpacitySMStack() {
    Pkcs11Settings* settings = gSettings.get();
    auto stack = std::make_unique<chipcore::opacity::OpacityStack>(*apduStack);
    opacityStack = stack.get();
    stack->setLogger(plog());
    stack->setRefusalHandler([this](bool refused) { noteChannelRefusal(refused); });
    stack->setPairingVerdictHandler([this](bool refused) { noteCodeVerdict(refused, -1); });
    if (settings) {
        stack->setTrustAnchors(settings->getPivTrustAnchors());
        // Forced secure messaging, or OPACITY named as the kind: a card without the channel is refused.
        stack->setRequired(settings->isForceSMEnabled() || settings->getSMMode() == 2);
    }
    smStack = std::move(stack);
    if (!ctxManager) return;
    if (ctxManager->getUIManager()) {
        opacityStack->addCredentialUIHandler(
            [this](IntBuffer<uint8_t>& value, ApduStack*) { return promptPairingCode(value); });
    }
    if (settings && settings->isCredentialCacheEnabled()) {
        // The code is kept with the identifier of the card it was entered for, and given back only
        // to that card: another card in the reader never gets it.
        chipcore::opacity::PairingCodeHandler handler;
        handler.get = [this](const std::string& cardId, IntBuffer<uint8_t>& code) {
            std::vector<uint8_t> stored;
            if (!ctxManager->getData(readerName, "sICC", stored) || stored.empty() ||
                stored != chipcore::core::hexStringToBytes(cardId)) {
                return;
            }
            cachedCredential("PAIRING_CODE", code);
        };
        handler.put = [this](const std::string& cardId, const IntBuffer<uint8_t>& code) {
            const std::vector<uint8_t> id = chipcore::core::hexStringToBytes(cardId);
            if (!ctxManager->updateData(readerName, "sICC", id)) ctxManager->addData(readerName, "sICC", id);
            if (code.empty()) {
                ctxManager->removeCredential(readerName, "PAIRING_CODE");
                return;
            }
            std::vector<uint8_t> clear = clearCopy(code);
            ctxManager->addCredential(readerName, "PAIRING_CODE", clear, false);
            chipcore::core::secureErase(clear);
        };
        opacityStack->addCredentialHandler(handler);
    }
    if (settings && settings->isCredentialSMCacheEnabled()) addSessionHandlers(*opacityStack);
}

bool SmApduStackMgr::promptPairingCode(IntBuffer<uint8_t>& value) {
    const long interval = gSettings ? gSettings->getCredentialSMRequestInterval() : 10;
    if (std::time(nullptr) - lastPromptTime <= interval || requestCancelledBefore()) return false;
    UIManager* ui = ctxManager ? ctxManager->getUIManager() : nullptr;
    if (!ui) return false;
    UIManager::CodeRefusal refusal;
    refusal.refused = codeRefused(refusal.tries);
    const bool answered = ui->pairingCodeAuthenticationUI(value, readerName, refusal) && !value.empty();
    // Counted from the dialog's end: the user may take long over it.
    lastPromptTime = std::time(nullptr);
    noteRequestAnswer(answered);
    return answered;
}

void SmApduStackMgr::buildPaceSMStack() {
    Pkcs11Settings* settings = gSettings.get();
    auto owned = std::make_unique<chipcore::pace::PaceStack>(*apduStack);
    chipcore::pace::PaceStack* pace = owned.get();
    pace->setLogger(plog());
    smStack = std::move(owned);
    paceParameters.credentialType = 0;
    if (!applicationAid.empty()) paceParameters.applicationId = applicationAid;
    // The stack is built only when the card or the settings ask for PACE: a failed set-up
    // refuses the command, nothing goes out in clear.
    paceParameters.required = true;
    paceParameters.optional = false;

    if (ctxManager) {
        chipcore::crypto::SecureBuffer* given = ctxManager->getPaceCredential();
        if (given && given->getSize() > 0) {
            IntBuffer<uint8_t> value;
            if (given->getValue(value) && !value.empty()) {
                const int type = static_cast<int>(ctxManager->getPaceCredentialType());
                paceParameters.credentialValue = value;
                paceParameters.credentialType = type;
                const std::string name = CtxManager::paceCredentialName(type);
                if (!name.empty()) ctxManager->addCredential(readerName, name, *given, false);
            }
        }
    }
    if (settings) {
        // A kind configured, or set at run time, decides; otherwise the kind that came with the
        // password of C_SetPaceCredential stays.
        const auto kind = static_cast<int>(settings->getPaceCredential());
        if (kind != 0) paceParameters.credentialType = kind;
        if (settings->isDataCacheEnabled() && ctxManager) {
            std::vector<uint8_t> cardAccess;
            if (ctxManager->getData(readerName, "EF_CARD_ACCESS", cardAccess) && !cardAccess.empty())
                paceParameters.efCardAccess = std::move(cardAccess);
        }
    }
    pace->setContext(&paceParameters);
    if (!ctxManager) return;
    pace->setPasswordVerdictHandler([this](int type, bool refused, int tries) {
        // The password entered is kept for the reader's next set-ups whatever the cache settings:
        // refused, it goes, so that the next set-up asks rather than present it again.
        const std::string name = CtxManager::paceCredentialName(type);
        if (refused && !name.empty()) ctxManager->removeCredential(readerName, name);
        noteCodeVerdict(refused, tries);
    });

    if (ctxManager->getUIManager()) {
        pace->addCredentialUIHandler([this](int type, IntBuffer<uint8_t>& value, ApduStack* stack) {
            return promptPaceCredential(type, value, stack);
        });
    }
    if (settings && settings->isCredentialCacheEnabled()) {
        chipcore::pace::CredentialHandler handler;
        handler.get = [this](int type, IntBuffer<uint8_t>& value) {
            Logger::trace(plog(), "SmApduStackMgr::buildPaceSMStack getting credential from cache\n");
            cachedCredential(CtxManager::paceCredentialName(type), value);
        };
        handler.put = [this](int type, const IntBuffer<uint8_t>& value) {
            Logger::trace(plog(), "SmApduStackMgr::buildPaceSMStack adding credential to cache\n");
            const std::string name = CtxManager::paceCredentialName(type);
            if (name.empty()) return;
            // An empty value is a password the card refused: it leaves the cache.
            if (value.empty()) {
                ctxManager->removeCredential(readerName, name);
                return;
            }
            std::vector<uint8_t> clear = clearCopy(value);
            ctxManager->addCredential(readerName, name, clear, false);
            chipcore::core::secureErase(clear);
        };
        pace->addCredentialHandler(handler);
    }
    if (settings && settings->isCredentialSMCacheEnabled()) addSessionHandlers(*pace);
}

void SmApduStackMgr::addSessionHandlers(chipcore::iso7816::SmStackLayer& stack) {
    chipcore::iso7816::SmKeyHandler keys;
    keys.get = [this](int& cipherAlgorithm, IntBuffer<uint8_t>& cipherKey, int& macAlgorithm,
                      IntBuffer<uint8_t>& macKey) {
        int32_t enc = cipherAlgorithm;
        int32_t mac = macAlgorithm;
        std::vector<uint8_t> encKey;
        std::vector<uint8_t> macKeyBytes;
        if (ctxManager->getSMKeys(readerName, enc, encKey, mac, macKeyBytes)) {
            cipherAlgorithm = enc;
            macAlgorithm = mac;
            if (!encKey.empty()) cipherKey.moveFrom(encKey);
            if (!macKeyBytes.empty()) macKey.moveFrom(macKeyBytes);
        }
        chipcore::core::secureErase(encKey);
        chipcore::core::secureErase(macKeyBytes);
    };
    keys.put = [this](int cipherAlgorithm, const IntBuffer<uint8_t>& cipherKey, int macAlgorithm,
                      const IntBuffer<uint8_t>& macKey) {
        std::vector<uint8_t> encKey = clearCopy(cipherKey);
        std::vector<uint8_t> macKeyBytes = clearCopy(macKey);
        ctxManager->setSMKeys(readerName, cipherAlgorithm, encKey, macAlgorithm, macKeyBytes);
        chipcore::core::secureErase(encKey);
        chipcore::core::secureErase(macKeyBytes);
        if (!paceParameters.efCardAccess.empty())
            ctxManager->addData(readerName, "EF_CARD_ACCESS", paceParameters.efCardAccess);
    };
    stack.addSMKeyHandler(keys);

    chipcore::iso7816::SmParamsHandler params;
    params.get = [this](bool& active, std::vector<uint8_t>& counter, std::vector<uint8_t>& chaining) {
        bool on = false;
        std::vector<uint8_t> ssc;
        std::vector<uint8_t> mcv;
        if (!ctxManager->getSMParameters(readerName, on, ssc, mcv)) return;
        active = on;
        if (!ssc.empty()) counter = std::move(ssc);
        if (!mcv.empty()) chaining = std::move(mcv);
    };
    params.put = [this](bool active, const std::vector<uint8_t>& counter, const std::vector<uint8_t>& chaining) {
        ctxManager->setSMParameters(readerName, active, counter, chaining);
        const std::vector<uint8_t> insertion = active ? currentInsertion() : std::vector<uint8_t>();
        if (!insertion.empty() && !ctxManager->updateData(readerName, kSessionInsertionKey, insertion))
            ctxManager->addData(readerName, kSessionInsertionKey, insertion);
    };
    // Two processes on one session never use one counter value twice.
    params.step = [this](bool& active, std::vector<uint8_t>& counter) {
        return ctxManager->stepSMCounter(readerName, active, counter);
    };
    stack.addSMParamsHandler(params);
}

bool SmApduStackMgr::cachedCredential(const std::string& name, IntBuffer<uint8_t>& value) {
    if (name.empty()) return false;
    std::vector<uint8_t> found;
    const bool ok = ctxManager->getCredential(readerName, name, found) && !found.empty();
    if (ok) value.moveFrom(found);
    chipcore::core::secureErase(found);
    return ok;
}

bool SmApduStackMgr::promptPaceCredential(int type, IntBuffer<uint8_t>& value, ApduStack* stack) {
    if (!stack) return false;
    if (!cardAvailable(stack->getActiveStatus())) return false;
    const std::string name = CtxManager::paceCredentialName(type);
    if (cachedCredential(name, value)) {
        Logger::info(plog(), "SmApduStackMgr::buildPaceSMStack - Credential SM already in cache\n");
        return true;
    }
    Pkcs11Settings* settings = gSettings.get();
    const long interval = settings ? settings->getCredentialSMRequestInterval() : 10;
    if (std::time(nullptr) - lastPromptTime > interval && !requestCancelledBefore()) {
        try {
            if (promptUnderLock(type, name, value)) return true;
        } catch (const std::exception& e) {
            Logger::trace(plog(), "Exception during credential prompt synchronization: %s", e.what());
        }
        cachedCredential(name, value);
    }
    lastPromptTime = std::time(nullptr);
    if (!value.empty()) {
        Logger::info(plog(), "SmApduStackMgr::buildPaceSMStack -  Credential SM found");
        return true;
    }
    return false;
}

bool SmApduStackMgr::promptUnderLock(int type, const std::string& name, IntBuffer<uint8_t>& value) {
    Pkcs11Settings* settings = gSettings.get();
    const int seconds = std::max(0, settings ? settings->getCredentialSMEntryTimeout() : 60);
    const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds) * 1000);

    std::unique_lock<std::timed_mutex> local(processPromptLock(), std::defer_lock);
    if (!local.try_lock_for(timeout)) {
        Logger::trace(plog(), "Timeout while waiting for UI prompt SM mutex.");
        return false;
    }
    // A mutex that could not be made stands for a taken one: this process still asks alone.
    bool held = false;
    if (promptMutex && promptMutex->checkValid()) {
        if (!promptMutex->lock(static_cast<unsigned int>(timeout.count()))) {
            Logger::trace(plog(), "Timeout while waiting for UI prompt SM mutex.");
            return false;
        }
        held = true;
    }
    struct Release {
        chipcore::core::IPCMutex* mutex;
        ~Release() {
            if (mutex) mutex->unlock();
        }
    } release{held ? promptMutex.get() : nullptr};

    if (cachedCredential(name, value)) {
        Logger::trace(plog(), "Credential was cached while waiting for UI prompt SM mutex.");
        return false;
    }
    UIManager* ui = ctxManager->getUIManager();
    UIManager::CodeRefusal refusal;
    refusal.refused = codeRefused(refusal.tries);
    const bool answered =
        ui && ui->canAuthenticationUI(static_cast<uint32_t>(type), value, readerName, refusal) && !value.empty();
    lastPromptTime = std::time(nullptr);
    if (ui) noteRequestAnswer(answered);
    if (!answered) {
        value.clear();
        Logger::info(plog(), "Credential prompt UI was cancelled or failed.");
        return false;
    }
    if (!name.empty()) {
        std::vector<uint8_t> clear = clearCopy(value);
        ctxManager->addCredential(readerName, name, clear, false);
        chipcore::core::secureErase(clear);
    }
    Logger::info(plog(), "SmApduStackMgr::buildPaceSMStack -  Credential SM entered\n");
    return true;
}

}  // namespace corvex::pkcs11
