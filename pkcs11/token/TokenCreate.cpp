// Card recognition and token creation, the profile objects, the card identifier and the plain
// accessors of the token.
#include <openssl/crypto.h>

#include <algorithm>
#include <optional>

#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Guid.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/eac/SecurityInfos.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/analyser/CardAnalyser.h"
#include "chipcore/pcsc2/PinPad.h"
#include "chipcore/iso7816/SmSuspension.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenFactory.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

using chipcore::card::CardProfile;
using chipcore::card::CardType;
using chipcore::card::SmartCardModelEntry;
using chipcore::iso7816::ApduStack;

namespace {

// SELECT by DF name without response data, sent on the given stack; true on 9000.
bool selectAid(ApduStack& stack, const std::vector<uint8_t>& aid) {
    if (aid.empty()) return false;
    chipcore::iso7816::CommandApduBuffer select(0x00, 0xA4, 0x04, 0x0C, aid.size(), aid.data());
    std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
    if (stack.transmit(select, response, false) != 0 || !response) return false;
    return response->getSw() == 0x9000;
}

std::vector<uint8_t> aidBytes(const std::string& hex) {
    return hex.empty() ? std::vector<uint8_t>{} : chipcore::core::toByteVector(chipcore::core::toByteBuffer(hex));
}

// Families whose cards may carry a PACE chip: IAS, IAS with LDS, the notary card and the maker's
// line.
bool mayAnnouncePace(CardType type) {
    const auto t = static_cast<uint32_t>(type);
    return t < 8 && ((0xE4u >> t) & 1u) != 0;
}

// Whether the secure-messaging decision reads EF.CardAccess for PACE.
bool probesPace(Pkcs11Settings* settings, CardType type, bool smRequired, bool contactless) {
    return settings && !settings->isSMDisabled() && !smRequired && mayAnnouncePace(type) &&
           (!settings->isSMContactlessOnlyEnabled() || contactless);
}

// Whether EF.CardAccess announces PACE. The file is read through a service of the card's family
// on the logging layer; once more after a reset of the card, and once more after selecting the
// applet again.
bool announcesPace(chipcore::iso7816::SCardReader& reader, ApduStack& logging, CardType type, CardProfile profile,
                   const std::optional<std::vector<uint8_t>>& aid, bool& aidSelected) {
    std::unique_ptr<chipcore::card::CardServiceInterface> probe = chipcore::card::CardService::create(
        &logging, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(), type, profile);
    if (!probe) return false;
    chipcore::datamodel::CardPath cardAccess;
    cardAccess.id = 0x011C;
    std::vector<uint8_t> content;
    const auto read = [&] {
        return probe->readFile(cardAccess, content, true, true) == chipcore::card::CardServiceInterface::kOk;
    };
    bool found = read();
    if (!found) {
        // The reset deselects the applet: it is selected again before the last read, and
        // otherwise by the service.
        reader.reset(1);
        aidSelected = false;
        found = read();
    }
    if (!found && !aidSelected && aid && selectAid(reader, *aid)) {
        aidSelected = true;
        found = read();
    }
    return found && !chipcore::eac::parseEfSecurityInfos(std::move(content)).paceInfos.empty();
}

// What recognition by a model row found, kept for the next token of the same card insertion in
// this instance (a virtual slot's): the ATR's length and the ATR, the card type and profile (four
// bytes each, high byte first), the row's secure-messaging flag, then the row's AID.
struct Recognition {
    CardType type = CardType::None;
    CardProfile profile = CardProfile::Generic;
    bool smRequired = false;
    std::vector<uint8_t> aid;

    std::vector<uint8_t> record(const std::vector<uint8_t>& atr) const {
        if (atr.empty() || atr.size() > 255) return {};
        std::vector<uint8_t> out{static_cast<uint8_t>(atr.size())};
        out.insert(out.end(), atr.begin(), atr.end());
        for (const uint32_t v : {static_cast<uint32_t>(type), static_cast<uint32_t>(profile)})
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
        out.push_back(smRequired ? 1 : 0);
        out.insert(out.end(), aid.begin(), aid.end());
        return out;
    }
    // None when the record is not one of a card with that ATR.
    static std::optional<Recognition> of(const std::vector<uint8_t>& record, const std::vector<uint8_t>& atr) {
        const std::size_t head = 1 + atr.size();
        if (atr.empty() || record.size() < head + 9 || record[0] != atr.size() ||
            !std::equal(atr.begin(), atr.end(), record.begin() + 1))
            return std::nullopt;
        uint32_t values[2] = {0, 0};
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 4; ++i) values[k] = values[k] << 8 | record[head + 4 * k + i];
        Recognition r;
        r.type = static_cast<CardType>(values[0]);
        r.profile = static_cast<CardProfile>(values[1]);
        r.smRequired = record[head + 8] != 0;
        r.aid.assign(record.begin() + static_cast<std::ptrdiff_t>(head + 9), record.end());
        return r;
    }
};

// The whole creation is one transaction of the reader: the recognition, the secure-messaging
// probe and the applet selection send commands outside the token's transactions, which the
// token's first transaction counts from the creation's start (it leaves the record's claim as it
// found it only when nothing went since). Without a token the record claims nothing after
// commands; without the reader's transaction it claims nothing before and after.
class CreationTransaction {
public:
    CreationTransaction(chipcore::iso7816::SCardReader& reader, CtxManager* context)
        : m_reader(reader), m_context(context), m_base(reader.selectionChanges()), m_held(reader.beginTransaction() == 0) {
        if (!m_held) SmApduStackMgr::withdrawClaim(m_context, m_reader.name());
    }
    ~CreationTransaction() {
        if (!m_held || (!m_handedOver && m_reader.selectionChanges() != m_base))
            SmApduStackMgr::withdrawClaim(m_context, m_reader.name());
        if (m_held) m_reader.endTransaction();
    }
    // The token's stack manager takes the record over.
    void handOver(SmApduStackMgr& manager) {
        manager.joinTransaction(m_base, m_held);
        m_handedOver = true;
    }
    CreationTransaction(const CreationTransaction&) = delete;
    CreationTransaction& operator=(const CreationTransaction&) = delete;

private:
    chipcore::iso7816::SCardReader& m_reader;
    CtxManager* m_context;
    const uint64_t m_base;
    const bool m_held;
    bool m_handedOver = false;
};

std::optional<CardProfile> profileByName(const std::string& name) {
    const std::string lower = chipcore::core::toLower(name);
    for (const auto& [key, value] : chipcore::card::CardProfileMap)
        if (chipcore::core::toLower(key) == lower) return value;
    return std::nullopt;
}

}  // namespace

TokenFactory makeTokenFactory() { return Token::factory(); }

TokenFactory Token::factory() {
    return [](const std::shared_ptr<chipcore::iso7816::SCardReader>& reader,
              CtxManager* context) -> std::shared_ptr<SlotToken> { return Token::create(reader, context); };
}

std::shared_ptr<Token> Token::create(const std::shared_ptr<chipcore::iso7816::SCardReader>& reader,
                                     CtxManager* context) {
    if (!reader) return nullptr;
    Pkcs11Settings* settings = gSettings.get();
    const chipcore::core::IntBuffer<uint8_t> atr = reader->getAtr();
    // An excluded card never becomes a token, whichever way it would be recognised, and gets no
    // command.
    if (settings && settings->isExcludedCard(atr)) return nullptr;
    // A call on the card that failed while the token was made (the card away for a moment) may
    // have left the shared cache with less than the card holds (a file or an absence it could
    // not read): what is cached for the reader goes, so the next token reads the card again.
    struct DropCacheAfterFailure {
        chipcore::iso7816::SCardReader& reader;
        CtxManager* context;
        const uint64_t failures = reader.handleFailures();
        ~DropCacheAfterFailure() {
            if (context && reader.handleFailures() != failures) context->removeAll(reader.name());
        }
    } dropCache{*reader, context};
    // The token's logging layer owns the creation's transaction from its start: the creation's
    // commands, through the reader or the layer, are that token's, and another token's wait.
    auto logging = std::make_unique<ApduLoggingLayer>(*reader, gLogger.get());
    const chipcore::iso7816::TransactionOwner owner(logging.get());
    CreationTransaction creation(*reader, context);
    const bool contactless = reader->isContactless();

    CardType type = CardType::None;
    CardProfile profile = CardProfile::Generic;
    std::optional<std::vector<uint8_t>> aid;
    bool aidSelected = false;
    bool smRequired = false;
    chipcore::card::Settings serviceSettings;
    bool recognised = false;

    if (settings) {
        const std::string defaultType = settings->getDefaultCardType();
        if (!defaultType.empty()) {
            auto it = chipcore::card::CardTypeMap.find(chipcore::core::toLower(defaultType));
            if (it != chipcore::card::CardTypeMap.end()) type = it->second;
        }
        const std::string defaultProfile = settings->getDefaultCardProfile();
        if (!defaultProfile.empty()) profile = profileByName(defaultProfile).value_or(CardProfile::Generic);
        // The secure-messaging state cached for the reader counts only for the card it was
        // recorded for.
        if (context && cachedIdentityMatches(*context, reader->name(), atr)) {
            std::vector<uint8_t> ssc, mcv;
            bool smOn = false;
            if (context->getSMParameters(reader->name(), smOn, ssc, mcv)) smRequired = smOn;
            OPENSSL_cleanse(ssc.data(), ssc.size());
            OPENSSL_cleanse(mcv.data(), mcv.size());
        }
        serviceSettings.ignoreFullSignatureKey = settings->ignoreFullSignatureKey();
        serviceSettings.ignoreCardAuthenticationKey = settings->ignoreCardAuthenticationKey();
        serviceSettings.ignoreKeySpareContainer = settings->ignoreKeySpareContainer();
        serviceSettings.ignoreAttestationKey = settings->ignoreAttestationKey();
        serviceSettings.disableOffCardCertificate = settings->disableOffCardCertificate();
        serviceSettings.disableKeyHistoryCreation = settings->disableKeyHistoryCreation();
        serviceSettings.disableKeyHistoryUpdate = settings->disableKeyHistoryUpdate();
        serviceSettings.displayPivDataObjects = settings->displayPivDataObjects();
        serviceSettings.displayPivSecretKeys = settings->displayPivSecretKeys();
        serviceSettings.disabledVirtualPIN = settings->disabledVirtualPIN();
        recognised = type != CardType::None;
    }

    // Cached recognition, only for the card it was recorded for.
    if (!recognised && context && cachedIdentityMatches(*context, reader->name(), atr)) {
        const CardType cached = context->getCardType(reader->name());
        if (cached != CardType::None) {
            type = cached;
            profile = context->getCardProfile(reader->name());
            std::vector<uint8_t> cachedAid = context->getCardAid(reader->name());
            if (!cachedAid.empty()) aid = cachedAid;
            aidSelected = true;
            recognised = true;
        }
    }

    // This instance's own recognition of the card of this insertion (a virtual slot's token comes
    // after the reader's): the same row would be found and its AID answered. Not where the PACE
    // probe follows, which selects the AID itself when it is not known selected.
    uint64_t insertion = 0;
    const bool counted = context && reader->readProcessInsertion(insertion);
    const std::vector<uint8_t> atrBytes = chipcore::core::toByteVector(atr);
    if (!recognised && counted) {
        const std::optional<Recognition> known =
            Recognition::of(context->recognition(reader->name(), insertion), atrBytes);
        if (known && !probesPace(settings, known->type,
                                 known->smRequired || (settings && settings->isForceSMEnabled()), contactless)) {
            type = known->type;
            profile = known->profile;
            smRequired = known->smRequired;
            if (!known->aid.empty()) aid = known->aid;
            aidSelected = true;
            recognised = true;
        }
    }

    if (!recognised) {
        std::optional<SmartCardModelEntry> row;
        if (settings) row = contactless ? settings->getSmartCardCTL(atr) : settings->getSmartCard(atr);
        if (!row) row = chipcore::card::CardAnalyser::getCardModel(atr, contactless);
        if (row) {
            if (selectAid(*reader, aidBytes(row->aid)))
                aidSelected = true;
            else
                row.reset();
        }
        if (!row) {
            std::vector<SmartCardModelEntry> probes;
            if (settings) probes = settings->getAidDB();
            for (const auto& entry : chipcore::card::CardAnalyser::defaultSmartCardAidDB) probes.push_back(entry);
            for (const auto& entry : probes) {
                if (selectAid(*reader, aidBytes(entry.aid))) {
                    row = entry;
                    aidSelected = true;
                    break;
                }
            }
        }
        if (row) {
            aid = aidBytes(row->aid);
            type = row->cardType;
            profile = row->cardProfile;
            smRequired = row->smRequired;
            if (counted) {
                const Recognition found{type, profile, smRequired, *aid};
                context->setRecognition(reader->name(), insertion, found.record(atrBytes));
            }
        } else {
            type = CardType::None;
        }
    }

    if (settings && !smRequired && settings->isForceSMEnabled()) smRequired = true;

    logging->beginTransaction();
    // Secure messaging: a card of the PACE families that announces PACE gets it, a PIV card always.
    if (settings && !settings->isSMDisabled() && !smRequired) {
        if (probesPace(settings, type, smRequired, contactless))
            smRequired = announcesPace(*reader, *logging, type, profile, aid, aidSelected);
        else if (type == CardType::Piv)
            smRequired = true;
    }
    logging->endTransaction();
    if (type == CardType::None) return nullptr;

    auto stackMgr =
        std::make_unique<SmApduStackMgr>(reader->name(), context, reader, std::move(logging), type, profile, smRequired);
    if (!aid) aid = aidBytes(chipcore::card::CardAnalyser::getDefaultAid(type, profile));
    std::unique_ptr<Service> service = chipcore::card::CardService::create(
        stackMgr->getStack(), chipcore::iso7816::Aid(*aid), chipcore::iso7816::Aid(), type, profile);
    if (!service) return nullptr;
    creation.handOver(*stackMgr);

    ApduStack* stack = stackMgr->getStack();
    stack->beginTransaction();
    serviceSettings.omitAdditionalPins = false;
    serviceSettings.pinHistorySize = 3;
    serviceSettings.logger = gLogger.get();
    service->setSettings(serviceSettings);
    chipcore::ebadge::setHistoryKeyFile(settings ? settings->getPinHistoryKeyFile() : std::string());
    if (!aidSelected) {
        const chipcore::iso7816::SmSuspension plain(stack);
        service->selectApplet(false);
    }
    // A PIV card in a contact reader goes without OPACITY unless it announces a suite: a card that
    // does keeps its channel, so its secrets never cross the reader in clear.
    if (type == CardType::Piv && !contactless && !(settings && settings->isForceSMEnabled()) &&
        !stackMgr->announcesOpacity())
        stack->disableSM();
    // What the card lists of its algorithms bounds the mechanisms its profile offers.
    if (!stackMgr->getCardAlgorithms().empty()) {
        serviceSettings.cardAlgorithms = stackMgr->getCardAlgorithms();
        service->setSettings(serviceSettings);
    }
    stack->endTransaction();

    const bool pinPadReader = chipcore::pcsc2::isPinPad(*reader);
    auto token = std::make_shared<Token>(context, std::move(service), std::move(stackMgr), reader->name(), pinPadReader);
    token->startAnalyseCardContent();
    return token;
}

Token::Token(CtxManager* context, std::unique_ptr<Service> service, std::unique_ptr<SmApduStackMgr> stackMgr,
             const std::string& name, bool pinPadReader)
    : cardService(std::move(service)),
      smStackMgr(std::move(stackMgr)),
      readerName(name),
      pinPad(pinPadReader),
      ctxManager(context) {
    initProfile();
    if (smStackMgr) smStackMgr->setCardResetHandler([this] { cardWasReset(); });
}

Token::~Token() {
    if (smStackMgr) smStackMgr->setCardResetHandler({});
    std::unique_ptr<chipcore::core::Timer> timer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        timer = std::move(pinTimer);
        ++m_timerGeneration;
    }
    // Joined without the token's lock, which a pending time-out may be waiting for.
    timer.reset();
    cleanCredential();
    slotCredentials.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex);
        objects.clear();
    }
    // The stack goes before the service that was made on it.
    smStackMgr.reset();
    cardService.reset();
}

void Token::initProfile() {
    CK_OBJECT_HANDLE handle = kProfileHandles;
    for (CK_ULONG id : {CKP_BASELINE_PROVIDER, CKP_AUTHENTICATION_TOKEN, CKP_PUBLIC_CERTIFICATES_TOKEN}) {
        Pkcs11ObjectBuilder builder;
        std::unique_ptr<Pkcs11Object> object = builder.objectClass(CKO_PROFILE).token(true).profile(id).build();
        if (object) insertObject(handle++, std::move(object));
    }
}

CK_RV Token::getCardIdentifer(std::vector<uint8_t>& id) {
    if (!cardService) {
        id.clear();
        return 0x80100014;
    }
    std::vector<uint8_t> unique;
    const Status s = cardService->getCardUniqueNumber(unique);
    if (s == Service::kSecureMessagingObjects) return CKR_FUNCTION_FAILED;
    if (s != Service::kOk) {
        id.clear();
        return CKR_FUNCTION_FAILED;
    }
    unique.resize(16, 0x00);
    id = std::move(unique);
    return CKR_OK;
}

CK_RV Token::getCardIdentifer(std::string& id) {
    std::vector<uint8_t> bytes;
    const CK_RV rv = getCardIdentifer(bytes);
    if (rv != CKR_OK) {
        id.clear();
        return rv;
    }
    id = chipcore::core::Guid::createFromHexString(chipcore::core::hexToString(bytes)).toString();
    return CKR_OK;
}

std::string Token::cardId() {
    if (cardIdentifier.empty()) getCardIdentifer(cardIdentifier);
    return cardIdentifier;
}

void Token::cleanCredential() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    for (auto& [type, entry] : loginStates) clearEntry(entry);
    loginStates.clear();
    credentialInfos.clear();
}

void Token::clearEntry(credentialCacheAndState& entry) {
    entry.loggedIn = false;
    if (entry.secret) entry.secret->clean();
    entry.secret.reset();
}

Token::credentialCacheAndState* Token::entryOf(CK_USER_TYPE userType) {
    auto it = loginStates.find(userType);
    return it == loginStates.end() ? nullptr : &it->second;
}

bool Token::isLoggedIn(CK_USER_TYPE userType) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const credentialCacheAndState* entry = entryOf(userType);
    return entry && entry->loggedIn;
}

void Token::setLoggedIn(CK_USER_TYPE userType, bool loggedIn) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (credentialCacheAndState* entry = entryOf(userType)) entry->loggedIn = loggedIn;
}

std::shared_ptr<Pkcs11Object> Token::getObject(CK_OBJECT_HANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    dropUnusedRetired();
    auto it = objects.find(handle);
    if (it == objects.end()) return nullptr;
    // The public key built for a private key that left the list (another program made the pair
    // again) is gone with it, though the next walk has not dropped it yet.
    const auto built = std::find_if(sessionKeys.begin(), sessionKeys.end(), [&](const SessionKey& k) {
        return k.handle == handle && k.object == it->second;
    });
    if (built != sessionKeys.end()) {
        const std::shared_ptr<Pkcs11Object> key = built->privateKey.lock();
        if (!key || std::none_of(objects.begin(), objects.end(), [&](const auto& o) { return o.second == key; }))
            return nullptr;
    }
    return it->second;
}

bool Token::followsCardObject(const Pkcs11Object& object) {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    return std::any_of(sessionKeys.begin(), sessionKeys.end(),
                       [&](const SessionKey& k) { return k.object.get() == &object; });
}

void Token::insertObject(CK_OBJECT_HANDLE handle, std::unique_ptr<Pkcs11Object> object) {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    if (!object || objects.count(handle)) return;
    objects.emplace(handle, std::shared_ptr<Pkcs11Object>(std::move(object)));
}

void Token::insertNext(std::unique_ptr<Pkcs11Object> object) {
    if (!object) return;
    insertObject(indexToken++, std::move(object));
}

}  // namespace corvex::pkcs11
