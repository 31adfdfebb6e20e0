// The bench of the slot and session tests: a stand-in for the token layer (tokens that record
// what slots and sessions ask of them, the factory that makes them from the card in a reader),
// settings with plain fields, and the reader, slot and session managers over them.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/slot/FrontEndSettings.h"
#include "pkcs11/slot/SlotManager.h"
#include "pkcs11/slot/SlotToken.h"

namespace slottest {

using corvex::pkcs11::slotDescription;
using corvex::pkcs11::TokenObject;
using corvex::pkcs11::TokenObjectMap;

struct Settings : corvex::pkcs11::FrontEndSettings {
    uint32_t shareMode = 2;
    uint32_t protocols = 3;
    bool virtualSlots = false;
    std::set<std::string> refusedReaders;
    int sessionTimeout = 0;
    bool noPublicSessionKey = false;
    chipcore::i10n::Language language = chipcore::i10n::EN_US;
    int displayMode = 1;
    int pinPadTimeout = 30;

    uint32_t getReaderShareMode() const override { return shareMode; }
    uint32_t getReaderPreferredProtocols() const override { return protocols; }
    bool useVirtualSlot() const override { return virtualSlots; }
    bool isAllowedReader(const std::string& name) const override { return !refusedReaders.count(name); }
    int getSessionTimeout() const override { return sessionTimeout; }
    bool isCreatePublicSessionKeyDisabled() const override { return noPublicSessionKey; }
    chipcore::i10n::Language getLanguage() const override { return language; }
    int getCredentialDisplayMode() const override { return displayMode; }
    int getPinPadTimeout() const override { return pinPadTimeout; }
};

// An object with a class, a privacy flag and a CKA_LABEL-like byte value to match on.
struct Object : TokenObject {
    CK_OBJECT_CLASS cls = CKO_DATA;
    bool storage = true;
    bool priv = false;
    bool ready = true;
    std::vector<uint8_t> label;

    CK_OBJECT_CLASS getClass() const override { return cls; }
    bool isStorageObject() const override { return storage; }
    bool isPrivate() const override { return priv; }
    bool isReady() const override { return ready; }
    bool isAttributesMatch(const CK_ATTRIBUTE* t, CK_ULONG n) const override {
        for (CK_ULONG i = 0; i < n; ++i) {
            const auto* v = static_cast<const uint8_t*>(t[i].pValue);
            if (t[i].type == CKA_CLASS) {
                if (t[i].ulValueLen != sizeof cls || *static_cast<const CK_OBJECT_CLASS*>(t[i].pValue) != cls)
                    return false;
            } else if (t[i].type == CKA_LABEL) {
                if (std::vector<uint8_t>(v, v + t[i].ulValueLen) != label) return false;
            } else if (t[i].type == CKA_PRIVATE) {
                if (t[i].ulValueLen != 1 || (*v != 0) != priv) return false;
            } else if (t[i].type != CKA_TOKEN && t[i].type != CKA_VALUE) {
                return false;
            }
        }
        return true;
    }
};

class Token : public corvex::pkcs11::SlotToken {
public:
    explicit Token(std::vector<uint8_t> atr) : atr(std::move(atr)) {}

    void initialize() override { ++initializeCalls; }
    void cleanCredential() override {
        ++cleanCalls;
        user = false;
        so = false;
    }
    std::vector<slotDescription> getSlotDescription() override { return descriptions; }
    void setAdfAid(const std::vector<uint8_t>& aid) override { adfAid = aid; }
    void setAdfPath(const chipcore::datamodel::CardPath& path) override { adfPathId = path.id; }
    void setMainCredentialID(uint8_t id) override { mainCredential = id; }

    bool isUserLoggedIn() override { return user; }
    bool isSOLoggedIn() override { return so; }
    CK_RV logout() override {
        ++logoutCalls;
        user = false;
        so = false;
        return CKR_OK;
    }
    CK_RV createPublicSessionKey(CK_SESSION_HANDLE h) override {
        publicKeySessions.push_back(h);
        return CKR_OK;
    }
    void removeSessionObjects(CK_SESSION_HANDLE h) override { removedSessions.push_back(h); }
    TokenObjectMap getObjects() override { return objects; }
    CK_RV checkObjectReady(const std::shared_ptr<TokenObject>& o, bool& publicValues) override {
        ++readyCalls;
        static_cast<Object&>(*o).ready = true;
        publicValues = true;
        return CKR_OK;
    }
    std::vector<CK_MECHANISM_TYPE> getMechanismTypes() override { return mechanisms; }

    std::vector<uint8_t> atr;
    std::vector<slotDescription> descriptions;
    std::vector<uint8_t> adfAid;
    uint16_t adfPathId = 0;
    int mainCredential = -1;
    // Changed on the watcher thread (made, cleaned) while an engine thread reads them.
    std::atomic<int> initializeCalls{0}, cleanCalls{0}, logoutCalls{0}, readyCalls{0};
    std::atomic<bool> user{false}, so{false};
    std::vector<CK_SESSION_HANDLE> publicKeySessions, removedSessions;
    TokenObjectMap objects;
    std::vector<CK_MECHANISM_TYPE> mechanisms;
};

// Makes a Token for every card whose ATR is not refused, with the given slot descriptions.
struct Factory {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> refusedAtrs;
    std::vector<slotDescription> descriptions;
    std::vector<std::weak_ptr<Token>> made;
    int calls = 0;
    // Asks the reader whether the card is contactless, as the card token does.
    bool askContactless = false;

    corvex::pkcs11::TokenFactory function() {
        return [this](const std::shared_ptr<chipcore::iso7816::SCardReader>& reader, corvex::pkcs11::CtxManager*) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            if (askContactless) reader->isContactless();
            const chipcore::core::IntBuffer<uint8_t> a = reader->getAtr();
            std::vector<uint8_t> atr(a.begin(), a.end());
            if (std::find(refusedAtrs.begin(), refusedAtrs.end(), atr) != refusedAtrs.end())
                return std::shared_ptr<corvex::pkcs11::SlotToken>();
            auto token = std::make_shared<Token>(atr);
            token->descriptions = descriptions;
            made.push_back(token);
            return std::shared_ptr<corvex::pkcs11::SlotToken>(token);
        };
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// The managers as the engine builds them, over the scripted PC/SC service unless told to use
// the real one.
struct Bench {
    std::unique_ptr<cardemu::FakePcsc> pcsc;
    Settings settings;
    Factory factory;
    std::unique_ptr<corvex::pkcs11::ScReaderManager> readers;
    std::unique_ptr<corvex::pkcs11::SlotManager> slots;
    std::unique_ptr<corvex::pkcs11::SessionManager> sessions;

    explicit Bench(bool realPcsc = false) {
        if (!realPcsc) pcsc = std::make_unique<cardemu::FakePcsc>();
    }
    ~Bench() {
        if (readers) readers->stop();
        sessions.reset();
        slots.reset();
        readers.reset();
    }
    void start() {
        readers = std::make_unique<corvex::pkcs11::ScReaderManager>();
        slots = std::make_unique<corvex::pkcs11::SlotManager>(*readers, nullptr, &settings, factory.function());
        sessions = std::make_unique<corvex::pkcs11::SessionManager>(*slots, &settings);
    }
    // A card goes into or out of a reader of the scripted service, and the watcher says so.
    void insert(const std::string& reader, std::shared_ptr<cardemu::Card> card) {
        pcsc->insertCard(reader, std::move(card));
        readers->callback(chipcore::iso7816::READER_CARD_INSERTED, reader, "", 0);
    }
    void remove(const std::string& reader) {
        pcsc->removeCard(reader);
        readers->callback(chipcore::iso7816::READER_CARD_REMOVED, reader, "", 0);
    }
    // The token of a slot as the engine gets it.
    std::shared_ptr<Token> token(CK_SLOT_ID id) {
        auto slot = slots->getSlot(id);
        return slot ? std::dynamic_pointer_cast<Token>(slot->getToken()) : nullptr;
    }
};

}  // namespace slottest
