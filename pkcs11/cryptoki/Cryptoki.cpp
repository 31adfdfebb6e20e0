#include "pkcs11/cryptoki/Cryptoki.h"

#include <pthread.h>

#include <cstring>
#include <new>

#include "chipcore/core/IpcName.h"
#include "chipcore/core/Pkcs11Helper.h"
#include "chipcore/core/Timer.h"
#include "chipcore/datamodel/eventlog/LogEvent.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/slot/FrontEndSettings.h"
#include "pkcs11/slot/ScReaderManager.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"
#include "pkcs11/token/TokenFactory.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

std::atomic<bool> gIsFingerPrintBiometricCaptureAvailable{false};

namespace {

constexpr char kManufacturer[] = "Varnel";
constexpr char kLibraryDescription[] = "Corvex PKCS#11 Library";
constexpr CK_VERSION kLibraryVersion = {2, 7};

std::once_flag instanceOnce;
// The factory a test sets; none gives the card tokens.
TokenFactory& tokenFactory() {
    static TokenFactory factory;
    return factory;
}
// Not an owning static object: the unload steps release it, before the services it logs to.
Cryptoki* instance = nullptr;
std::atomic<bool> threadlessEngine{false};
// Set by the unload steps: an application's own exit handlers may still call in afterwards.
std::atomic<bool> releasedEngine{false};

}  // namespace

Cryptoki& Cryptoki::getInstance() {
    libraryLoad();
    std::call_once(instanceOnce, [] {
        instance = new Cryptoki();
        setUnloadHook(&Cryptoki::destroyInstance);
        pthread_atfork(nullptr, nullptr, [] {
            if (instance != nullptr) instance->forgetAfterFork();
        });
    });
    return *instance;
}

void Cryptoki::destroyInstance() {
    releasedEngine = true;
    Cryptoki* engine = instance;
    instance = nullptr;
    delete engine;
}

Cryptoki::Cryptoki() {
    gIsFingerPrintBiometricCaptureAvailable = false;
    m_eventLog = std::make_unique<chipcore::eventlog::LogEvent>(L"Corvex PKCS11");
    if (!gSettings) {
        gSettings = std::make_unique<Pkcs11Settings>();
        if (gSettings->getLogLevel() != 0 && !gSettings->getLogPath().empty())
            gLogger = std::make_unique<chipcore::core::Logger>(gSettings->getLogPath().c_str(), "corvex_pkcs11",
                                                               gSettings->getLogLevel());
    }
    if (!gLogger) gLogger = std::make_unique<chipcore::core::Logger>();
    if (!gLocalizationManager) gLocalizationManager = std::make_unique<chipcore::i10n::LocalizationManager>();
    m_frontEndSettings = std::make_unique<FrontEndSettingsOf<Pkcs11Settings>>(*gSettings);
}

Cryptoki::~Cryptoki() {
    // The watcher is joined before anything it calls goes away.
    try {
        std::lock_guard<std::mutex> guard(m_managersMutex);
        releaseManagers();
    } catch (...) {
    }
    m_eventLog.reset();
}

void Cryptoki::releaseManagers() {
    // The watcher is joined first; then each manager goes before what it was built on: sessions,
    // slots, contexts, dialogs, readers.
    if (m_readerManager) m_readerManager->stop();
    m_sessionManager.reset();
    m_slotManager.reset();
    m_ctxManager.reset();
    m_uiManager.reset();
    m_readerManager.reset();
}

void Cryptoki::forgetAfterFork() {
    // Only the forking thread exists in the child: joining or locking what other threads held
    // would hang, so the parent's objects are left unreleased and the child starts afresh with
    // C_Initialize.
    // Nothing is allocated here either: another thread may have held the allocator's lock at the
    // fork (an allocator without fork handlers, a sanitizer's), and the child of an application
    // that forks to run a program would hang before it runs it. The parent's holds move into
    // storage the child never releases.
    m_initialized = false;
    new (&m_managersMutex) std::mutex();
    using Held = std::shared_ptr<void>;
    static_assert(sizeof(std::shared_ptr<SessionManager>) == sizeof(Held) &&
                  sizeof(std::shared_ptr<ScReaderManager>) == sizeof(Held));
    alignas(Held) static unsigned char kept[5][sizeof(Held)];
    new (kept[0]) std::shared_ptr<SessionManager>(std::move(m_sessionManager));
    new (kept[1]) std::shared_ptr<SlotManager>(std::move(m_slotManager));
    new (kept[2]) std::shared_ptr<CtxManager>(std::move(m_ctxManager));
    new (kept[3]) std::shared_ptr<UIManager>(std::move(m_uiManager));
    new (kept[4]) std::shared_ptr<ScReaderManager>(std::move(m_readerManager));
    m_lock.abandon();
}

void Cryptoki::setTokenFactory(TokenFactory factory) { tokenFactory() = std::move(factory); }

CK_RV Cryptoki::initialize(void* pInitArgs) {
    if (m_initialized) {
        LibraryLock lock(m_lock);
        std::lock_guard<std::mutex> guard(m_managersMutex);
        if (m_slotManager) m_slotManager->resetSlotEvent();
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }
    bool ownThreads = true;
    if (pInitArgs != nullptr) {
        auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
        const CK_RV rv = CCryptokiMutex::initialize(*args);
        if (gSettings) gSettings->setInitializeArgs(args);
        if (rv != CKR_OK) return rv;
        // No reader watcher and no timer threads: the calls catch up instead.
        ownThreads = (args->flags & CKF_LIBRARY_CANT_CREATE_OS_THREADS) == 0;
    }
    threadlessEngine = !ownThreads;
    chipcore::core::Timer::setThreadless(!ownThreads);
    try {
        if (m_lock.init() != CKR_OK) return CKR_CANT_LOCK;
    } catch (...) {
        return CKR_CANT_LOCK;
    }
    std::lock_guard<std::mutex> guard(m_managersMutex);
    // The user-interaction manager of an earlier initialisation stays when dialogs are now off.
    std::shared_ptr<UIManager> ui = m_uiManager;
    m_uiManager.reset();
    releaseManagers();
    auto readers = std::make_shared<ScReaderManager>(gLogger.get());
    // The watcher thread starts with the first wait for an event or dialog for a card; until
    // then the calls by slot look at the readers themselves.
    if (ownThreads)
        readers->startOnDemand();
    else
        readers->start(false);
    if (gSettings && gSettings->allowUI()) ui = std::make_shared<UIManager>();
    if (ui) {
        ui->setEventsNeeded([shared = std::weak_ptr<ScReaderManager::Shared>(readers->shared())] {
            if (const auto readerList = shared.lock()) readerList->needEvents();
        });
        // A dialog's card is looked at by itself too: the watcher may be the thread that asks.
        ui->setCardProbe([shared = std::weak_ptr<ScReaderManager::Shared>(readers->shared())](
                             const std::string& reader) -> std::optional<uint64_t> {
            if (const auto readerList = shared.lock()) return readerList->cardInsertion(reader);
            return std::nullopt;
        });
    }
    auto context = std::make_shared<CtxManager>(readers.get(), ui.get(), 0xFFFFFFFF);
    // The card tokens, unless a test gave a factory of its own. A reader's "no UID" answer
    // reaches the other slots of the card and other processes.
    CtxManager* ctx = context.get();
    auto slots = std::make_shared<SlotManager>(*readers, ctx, m_frontEndSettings.get(),
                                               tokenFactory() ? tokenFactory() : makeTokenFactory(),
                                               gLogger.get(), [ctx](chipcore::iso7816::SCardReader& reader) {
                                                   reader.setUidAnswerMemo(ctx->uidAnswerMemo(reader.name()));
                                               });
    auto sessions = std::make_shared<SessionManager>(*slots, m_frontEndSettings.get(), gLogger.get());
    m_readerManager = std::move(readers);
    m_uiManager = std::move(ui);
    m_ctxManager = std::move(context);
    m_slotManager = std::move(slots);
    m_sessionManager = std::move(sessions);
    m_slotManager->resetSlotEvent();
    m_initialized = true;
    return CKR_OK;
}

bool Cryptoki::threadless() { return threadlessEngine; }

bool Cryptoki::released() { return releasedEngine; }

void Cryptoki::catchUp() {
    chipcore::core::Timer::runDue();
    if (const std::shared_ptr<SlotManager> slots = managers().slots) slots->pollReaders();
}

CK_RV Cryptoki::finalize(void* pReserved) {
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    LibraryLock lock(m_lock);
    std::lock_guard<std::mutex> guard(m_managersMutex);
    // The watcher is asked to end first and waited for last: its exit (a few answers of the
    // service) overlaps the log-outs and disconnections. An event it delivers meanwhile meets
    // the slots as one during any call would.
    if (m_readerManager) m_readerManager->requestStop();
    m_initialized = false;
    if (m_slotManager) {
        // The card ends what this application verified on it while the reader is still held.
        for (const auto& [id, slot] : m_slotManager->slots())
            if (auto token = slot ? slot->presentToken() : nullptr) token->logout();
        m_slotManager->terminate();
        // No held PIN outlives the initialisation.
        for (const auto& [id, slot] : m_slotManager->slots())
            if (auto token = slot ? slot->presentToken() : nullptr) token->cleanCredential();
    }
    if (m_readerManager) m_readerManager->stop();
    // A key folder made for this process alone goes with it.
    chipcore::core::IpcName::releaseUserDirectory();
    return CKR_OK;
}

CK_RV Cryptoki::getInfo(CK_INFO* pInfo, bool version240) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->cryptokiVersion = version240 ? CK_VERSION{2, 40} : CK_VERSION{3, 1};
    chipcore::pkcs11::copyToCharBuffer(kManufacturer, pInfo->manufacturerID, sizeof(pInfo->manufacturerID));
    pInfo->flags = 0;
    chipcore::pkcs11::copyToCharBuffer(kLibraryDescription, pInfo->libraryDescription,
                                       sizeof(pInfo->libraryDescription));
    pInfo->libraryVersion = kLibraryVersion;
    return CKR_OK;
}

}  // namespace corvex::pkcs11
