#include "pkcs11/slot/Slot.h"

#include <algorithm>
#include <cstring>

#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

namespace {

constexpr uint32_t kDefaultProtocols = 3;  // T=0 or T=1
constexpr int kTokenAttempts = 3;

std::atomic<uint64_t> nextEpoch{1};

uint64_t newEpoch() {
    return nextEpoch.fetch_add(1);
}

// Blank-padded, not terminated, cut at the field's size.
void copyPadded(CK_UTF8CHAR* field, std::size_t size, const std::string& text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

Slot::Slot(const std::string& readerName, CK_SLOT_ID slotId, unsigned long virtualSlotId, SlotManager* slotManager,
           CtxManager* context, std::shared_ptr<chipcore::iso7816::SCardReader> connection)
    : m_virtualSlotId(virtualSlotId),
      m_readerName(readerName),
      m_slotId(slotId),
      m_reader(connection ? std::move(connection)
                          : std::make_shared<chipcore::iso7816::SCardReader>(readerName, slotManager->logger(),
                                                                           slotManager->m_readers->context())),
      m_borrowedConnection(virtualSlotId != 0 && m_reader.use_count() > 1),
      m_context(context),
      m_slotManager(slotManager),
      m_epoch(newEpoch()) {
    if (m_borrowedConnection) return;
    if (const FrontEndSettings* s = m_slotManager->settings()) m_reader->setShareMode(s->getReaderShareMode());
    if (m_slotManager->readerSetup()) m_slotManager->readerSetup()(*m_reader);
}

Slot::~Slot() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    cleanLocked();
    m_token.reset();
    m_reader.reset();
}

bool Slot::connectLocked() {
    if (m_retired) return false;
    // The card's connection stays for the token's life: made once, kept while the card has not
    // gone.
    if (m_reader->hasConnection()) {
        m_connected = true;
        return true;
    }
    const FrontEndSettings* s = m_slotManager->settings();
    const uint32_t protocols = s ? s->getReaderPreferredProtocols() : kDefaultProtocols;
    if (m_reader->connect(protocols, true) != 0) return false;
    m_connected = true;
    return true;
}

void Slot::initSlot() {
    if (m_initialized) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_initialized || m_retired) return;
    m_abandoned = m_reader->connectionsAbandoned();
    if (!connectLocked()) return;
    m_connected = true;
    // The previous card's token goes first: its stack is over this reader.
    m_token.reset();
    std::shared_ptr<SlotToken> token;
    // A token made while a call on the card failed (the card away for a moment, back before the
    // service saw it go) may lack what the card holds (its PINs, its objects): it is made again
    // while the card is there, a few times at most.
    for (int attempt = 0; attempt < kTokenAttempts && m_slotManager->tokenFactory(); ++attempt) {
        const uint64_t failures = m_reader->handleFailures();
        token.reset();
        token = m_slotManager->tokenFactory()(m_reader, m_context);
        if (m_reader->handleFailures() == failures || !m_reader->connectedCardPresent()) break;
    }
    if (!token) {
        m_connected = false;
        return;
    }
    m_token = token;
    m_epoch = newEpoch();
    describeLocked(*token);
    m_initialized = true;
}

void Slot::describeLocked(SlotToken& token) {
    const FrontEndSettings* s = m_slotManager->settings();
    if (s && s->useVirtualSlot()) {
        const std::vector<slotDescription> descriptions = token.getSlotDescription();
        if (m_virtualSlotId == 0 && descriptions.size() >= 2) {
            for (std::size_t k = 1; k < descriptions.size(); ++k)
                m_slotManager->addVirtualSlotLocked(m_readerName, static_cast<unsigned long>(k));
        }
        if (descriptions.size() > m_virtualSlotId) {
            const slotDescription& d = descriptions[m_virtualSlotId];
            token.setAdfAid(d.applicationAid);
            token.setAdfPath(d.applicationPath);
            token.setMainCredentialID(d.credentialId);
        }
    }
    token.initialize();
}

void Slot::describeToken(const std::shared_ptr<SlotToken>& token) {
    if (!token) return;
    std::lock_guard<std::mutex> managerLock(m_slotManager->mutex());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_token == token) describeLocked(*token);
}

std::shared_ptr<SlotToken> Slot::getToken() {
    {
        std::lock_guard<std::mutex> managerLock(m_slotManager->mutex());
        initSlot();
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_token;
}

std::shared_ptr<SlotToken> Slot::presentToken(uint64_t* epoch) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (epoch) *epoch = m_epoch;
    // A token that gave the card's handle up is gone with it; the next use makes another.
    if (m_reader->connectionsAbandoned() != m_abandoned) return nullptr;
    return m_initialized ? m_token : nullptr;
}

uint64_t Slot::cardEpoch() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_epoch;
}

bool Slot::isCardPresent() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_retired) return false;
    if (!m_connected) connectLocked();
    // The token's card, not seen removed by the connection nor by the reader events (whose
    // removal cleans the slot): present without asking.
    if (m_initialized && m_connected && m_reader->hasConnection()) return true;
    return m_reader->isCardPresent();
}

bool Slot::isTokenCardPresent() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_connected && m_reader->connectedCardPresent();
}

uint64_t Slot::cardFailures() const {
    return m_reader->handleFailures();
}

bool Slot::isCardConnected() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_connected || connectLocked();
}

bool Slot::isSmartCardServiceRunning() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return serviceRunningLocked();
}

bool Slot::serviceRunningLocked() {
    const bool running = m_reader->isSmartCardServiceRunning();
    if (m_reader->contextRenewals() != m_contextRenewals) {
        // The service was restarted: the card connection and the token's card state went with
        // it, and the card is connected and read again as a new token.
        m_contextRenewals = m_reader->contextRenewals();
        m_connected = false;
        if (m_token) m_token->cleanCredential();
        m_initialized = false;
        m_epoch = newEpoch();
    }
    if (m_initialized && m_reader->connectionsAbandoned() != m_abandoned) {
        // A token gave the card's handle up: the card is connected and read again as a new token.
        m_connected = false;
        if (m_token) m_token->cleanCredential();
        m_initialized = false;
        m_epoch = newEpoch();
    }
    if (!running) m_initialized = false;
    return running;
}

bool Slot::isVirtualSlot(bool skipInitialization) {
    if (!skipInitialization) {
        std::lock_guard<std::mutex> managerLock(m_slotManager->mutex());
        initSlot();
    }
    return m_virtualSlotId != 0;
}

std::string Slot::reader(bool decorated) const {
    if (!decorated || m_virtualSlotId == 0) return m_readerName;
    return m_readerName + " #" + std::to_string(m_virtualSlotId);
}

CK_RV Slot::getSlotInfo(CK_SLOT_INFO* info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    copyPadded(info->slotDescription, sizeof info->slotDescription, reader(true));
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    info->hardwareVersion = {0, 0};
    info->firmwareVersion = {0, 0};
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    // Without the service the slot is there with no token in it.
    if (!serviceRunningLocked()) return CKR_OK;
    if (!m_connected) connectLocked();
    if (isCardPresent()) {
        info->flags |= CKF_TOKEN_PRESENT;
        if (m_manufacturer.empty()) {
            const chipcore::iso7816::ReaderInfo r = m_reader->getReaderInfo();
            m_versionMajor = r.firmwareMajor;
            m_versionMinor = r.firmwareMinor;
            m_manufacturer = r.manufacturer;
        }
    } else {
        m_connected = false;
    }
    info->firmwareVersion = {m_versionMajor, m_versionMinor};
    copyPadded(info->manufacturerID, sizeof info->manufacturerID, m_manufacturer);
    return CKR_OK;
}

void Slot::clean() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    cleanLocked();
}

void Slot::retire() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    cleanLocked();
    m_retired = true;
}

bool Slot::retired() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_retired;
}

void Slot::cleanLocked() {
    if (m_connected) {
        if (!m_borrowedConnection) m_reader->disconnect(0);  // leave the card
        m_connected = false;
    }
    if (m_token) m_token->cleanCredential();
    m_initialized = false;
    m_epoch = newEpoch();
}

}  // namespace corvex::pkcs11
