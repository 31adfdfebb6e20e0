// The card holder's personal data and the travel-document data groups. The travel-document
// application is read over a second, short-lived connection to the reader with a stack and a
// service of its own, so the token's connection, channel and selected application stay as they
// are; the token's applet is selected again afterwards. Everything read lands in the token's
// in-process data-group cache, never in the machine-wide one.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/core/Conversions.h"
#include "pkcs11/apdulog/ApduLoggingLayer.h"
#include "pkcs11/cryptokihelpers/PersonalDataAttributes.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/token/DataGroupCache.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace {

using chipcore::card::CardProfile;
using chipcore::card::CardService;
using chipcore::card::CardType;
using chipcore::card::PersonalDataInfo;
using chipcore::card::setItem;
using Service = chipcore::card::CardServiceInterface;

// The application the secure channel is set up for.
const std::vector<uint8_t> kChannelAid = {0xA0, 0x00, 0x00, 0x09, 0x5E, 0x03, 0x0C, 0x60,
                                          0x00, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x05, 0x00};
constexpr uint32_t kAnyProtocol = 3;

bool isSecurityRefusal(Service::Status s) {
    return s == Service::kSecurityRefusal || s == Service::kVerificationRequired;
}

CK_RV toRv(Service::Status s) {
    if (s == Service::kOk) return CKR_OK;
    return isSecurityRefusal(s) ? CKR_INFORMATION_SENSITIVE : CKR_GENERAL_ERROR;
}

// The second connection: its reader, stack and lds service, with one transaction over the whole
// read. close() ends the transaction and drops the service and the stack; the reader goes with
// the object, after the token has selected its own applet again.
class LdsConnection {
public:
    LdsConnection(const std::string& readerName, CtxManager* context, DataGroupCache& cache)
        : m_reader(std::make_shared<chipcore::iso7816::SCardReader>(readerName, gLogger.get())) {
        if (m_reader->connect(kAnyProtocol, true) != 0) return;
        auto logging = std::make_unique<ApduLoggingLayer>(*m_reader, gLogger.get());
        m_stackMgr = std::make_unique<SmApduStackMgr>(readerName, context, m_reader, std::move(logging), CardType::Lds,
                                                      CardProfile::Generic, true, kChannelAid);
        m_stack = m_stackMgr->getStack();
        if (m_stack == nullptr) {
            m_stackMgr.reset();
            return;
        }
        // The lds service selects its applet and application itself before each read.
        m_service = CardService::create(m_stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(), CardType::Lds,
                                        CardProfile::Generic);
        const uint64_t base = m_stackMgr->changes();
        const bool held = m_stack->beginTransaction() == 0;
        // Its commands move the card like a token's: the reader's record claims nothing after them.
        m_stackMgr->beginUse(base, held);
        m_service->setCacheHandler(cache.handlers());
        chipcore::card::Settings settings = m_service->getSettings();
        settings.logger = gLogger.get();
        m_service->setSettings(settings);
    }
    ~LdsConnection() { close(); }
    LdsConnection(const LdsConnection&) = delete;
    LdsConnection& operator=(const LdsConnection&) = delete;

    // Null when the reader could not be connected a second time or no channel could be set up.
    Service* service() { return m_service.get(); }
    void close() {
        if (m_service && m_stack) {
            m_stackMgr->endUse();
            m_stack->endTransaction();
        }
        m_service.reset();
        m_stackMgr.reset();
        m_stack = nullptr;
    }

private:
    std::shared_ptr<chipcore::iso7816::SCardReader> m_reader;
    std::unique_ptr<SmApduStackMgr> m_stackMgr;
    chipcore::iso7816::ApduStack* m_stack = nullptr;
    std::unique_ptr<Service> m_service;
};

}  // namespace

DataGroupCache& Token::dataGroupCache() {
    if (!m_dataGroups) m_dataGroups = std::make_shared<DataGroupCache>();
    chipcore::core::IntBuffer<uint8_t> atr;
    if (smStackMgr && smStackMgr->getReader()) atr = smStackMgr->getReader()->getAtr();
    m_dataGroups->bind(identityRecord(atr, cardService ? cardNumber() : std::vector<uint8_t>()));
    return *m_dataGroups;
}

void Token::restoreCacheHandlers() {
    if (!cardService) return;
    if (ctxManager)
        installCacheHandlers();
    else
        cardService->setCacheHandler({});
}

CK_RV Token::readICAODataGroup(uint8_t dataGroup, std::vector<uint8_t>& data) {
    CK_RV rv = CKR_GENERAL_ERROR;
    LdsConnection lds(readerName, ctxManager, dataGroupCache());
    if (Service* service = lds.service()) {
        chipcore::datamodel::CardPath path;
        path.id = dataGroup;
        std::vector<uint8_t> read;
        rv = toRv(service->readFile(path, read, false, false));
        if (rv == CKR_OK) {
            chipcore::core::secureErase(data);
            data = std::move(read);
        }
        chipcore::core::secureErase(read);
        lds.close();
    }
    if (cardService) {
        Transaction transaction(smStackMgr.get());
        cardService->selectApplet(false);
    }
    return rv;
}

CK_RV Token::getCardHolderPersonalDataInfo(PersonalDataInfo& info) {
    // What is asked for comes in without values, the data source aside: nothing the caller put in
    // can come back as card data.
    PersonalDataInfo::Text source = info.dataSource;
    info.clearValues();
    if (source) setItem(info.dataSource, std::move(*source));

    bool ldsAllowed = true;
    bool ownCard = true;
    CK_RV rv = CKR_OK;
    if (info.dataSource && !info.dataSource->empty()) {
        const std::string chosen = chipcore::core::toUpper(*info.dataSource);
        if (chosen == "ICAO") {
            rv = CKR_GENERAL_ERROR;
            ownCard = false;
        } else if (chosen == "EID") {
            ldsAllowed = false;
        }
    }
    if (ownCard && cardService) {
        Transaction transaction(smStackMgr.get());
        // The service reads its files through the in-process cache only.
        cardService->setCacheHandler(dataGroupCache().handlers());
        Service::Status s = Service::kGeneralError;
        try {
            s = cardService->getCardHolderPersonalDataInfo(info);
        } catch (...) {
            restoreCacheHandlers();
            throw;
        }
        restoreCacheHandlers();
        rv = toRv(s);
    }
    if (!ldsAllowed || isPersonalDataInfoComplete(info)) return rv;

    LdsConnection lds(readerName, ctxManager, dataGroupCache());
    if (Service* service = lds.service()) {
        const Service::Status s = service->getCardHolderPersonalDataInfo(info);
        if (s == Service::kOk)
            rv = CKR_OK;
        else if (isSecurityRefusal(s))
            rv = CKR_INFORMATION_SENSITIVE;
        lds.close();
    }
    if (cardService) {
        Transaction transaction(smStackMgr.get());
        cardService->selectApplet(false);
    }
    return rv;
}

}  // namespace corvex::pkcs11
