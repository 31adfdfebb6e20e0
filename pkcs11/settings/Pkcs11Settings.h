// The library's one settings object: answers every configuration question from the configuration
// file, prepares its card lists and reader filters, and holds the few values the vendor
// functions change at run time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/card/types/SmartCardModelEntry.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/i10n/Language.h"
#include "pkcs11/include/pkcs11.h"
#include "pkcs11/settings/Pkcs11XmlConfiguration.h"

namespace corvex::pkcs11 {

// PACE password kinds; the numbers are those of the credential kinds of the secure channels.
enum class PaceCredential : uint32_t { None = 0, Mrz = 1, Can = 2, Pin = 3, Puk = 4, MrzInfo = 5, MrzHashed = 6 };

// Token serial-number format and where the number comes from.
enum class SerialNumberFormatType : uint32_t { None = 0, Pan = 1, Cplc = 2, Binary = 3 };
enum class SerialNumberOrigin : uint32_t { Default = 0, Cplc = 1, Efsn = 2, CiaInfo = 3 };

class Pkcs11Settings {
public:
    // Reads the configuration through the loader.
    Pkcs11Settings();
    // Takes a configuration already read.
    explicit Pkcs11Settings(std::unique_ptr<Pkcs11XmlConfiguration> configuration);
    virtual ~Pkcs11Settings();

    Pkcs11Settings(const Pkcs11Settings&) = delete;
    Pkcs11Settings& operator=(const Pkcs11Settings&) = delete;

    // One key each, read afresh on every call.
    std::string getLogPath() const;
    int getLogLevel() const;
    std::string getLanguageFile() const;
    // The PIV trust-anchor file for OPACITY cards; empty when none is configured.
    std::string getPivTrustAnchors() const;
    bool allowUI() const;
    int getCredentialDisplayMode() const;
    bool isPinPadEnabled() const;
    int getPinPadTimeout() const;
    int getPinTimeout() const;
    int getSessionTimeout() const;
    bool isBiometricEnabled() const;
    bool isBiometricDisabledWhenCaptureNotAvailable() const;
    bool isSSOEnabled() const;
    int getPinExpirationDays() const;
    int getMaxPinHistorySize() const;
    std::string getPinHistoryKeyFile() const;
    bool isForcedPINChangeDisabled() const;
    bool disabledVirtualPIN() const;
    bool isSMDisabled() const;
    bool isForceSMEnabled() const;
    bool isSMContactlessOnlyEnabled() const;
    int getCredentialSMEntryTimeout() const;
    int getCredentialSMRequestInterval() const;
    bool isCacheEnabled() const;
    bool showSecretKeyObject() const;
    bool showDataObject() const;
    bool showDataObjectForCustomerProfile() const;
    bool isCredentialClassEnabled() const;
    bool eBadgeFeaturesEnabled() const;
    bool isTransmitApduEnabled() const;
    bool checkCardModification() const;
    bool isCreatePublicSessionKeyDisabled() const;
    bool isMechanismCheckDisabled() const;
    bool isCardMechanismCheckDisabled() const;
    bool isMechanismOperationCheckDisabled() const;
    bool isMechanismKeyCheckDisabled() const;
    bool isSignatureOnCardHashDisabled() const;
    bool disableDeprecatedCryptographicAlgorithms() const;
    bool isGetFreeMemoryEnabled() const;
    bool ignoreFullSignatureKey() const;
    bool ignoreCardAuthenticationKey() const;
    bool ignoreKeySpareContainer() const;
    bool ignoreAttestationKey() const;
    bool disableOffCardCertificate() const;
    bool disableKeyHistoryCreation() const;
    bool disableKeyHistoryUpdate() const;
    int getReaderShareMode() const;
    int getReaderPreferredProtocols() const;
    std::string getDefaultCardType() const;
    std::string getDefaultCardProfile() const;

    // Derived from several keys.
    bool isDataCacheEnabled() const;
    bool isCredentialCacheEnabled() const;
    bool isCredentialSMCacheEnabled() const;
    bool isSubstitutePinWithBioEnabledEnabled() const;
    bool displayPivDataObjects() const;
    bool displayPivSecretKeys() const;

    // Switches that start from their keys and change only at run time.
    bool useVirtualSlot() const { return m_virtualSlot; }
    void setVirtualSlot(bool on) { m_virtualSlot = on; }
    bool isICAODataClassEnabled() const { return m_icaoDataClass; }
    void setICAODataClass(bool on) { m_icaoDataClass = on; }
    bool isPersonalDataClassEnabled() const { return m_personalDataClass; }
    void setPersonalDataClass(bool on) { m_personalDataClass = on; }

    // The run-time language, else PKCS11_LANG, else "Language", else EN_US; kNoLanguage clears
    // the run-time choice.
    void setLanguage(chipcore::i10n::Language language) { m_language = language; }
    chipcore::i10n::Language getLanguage() const;
    // The run-time kind, else "PACECredential".
    void setPaceCredential(PaceCredential kind) { m_paceCredential = kind; }
    PaceCredential getPaceCredential() const;
    void setInitializeArgs(CK_C_INITIALIZE_ARGS* args);

    // "ISO" 1, "OPACITY" 2, "PACE" 3, "CHIP_AUTH" 4, "SCP07" 5, anything else 0.
    int getSMMode() const;
    SerialNumberFormatType getSerialNumberFormat() const;
    SerialNumberOrigin getSerialNumberOrigin() const;

    // First entry of the contact (CTL: contactless) list whose ATR and mask match the card's ATR.
    std::optional<chipcore::card::SmartCardModelEntry> getSmartCard(const chipcore::core::IntBuffer<uint8_t>& atr) const;
    std::optional<chipcore::card::SmartCardModelEntry> getSmartCardCTL(
        const chipcore::core::IntBuffer<uint8_t>& atr) const;
    std::vector<chipcore::card::SmartCardModelEntry> getAidDB() const { return m_aidCards; }
    // The card matches an excluded entry, or an allowed-only list exists and it matches none.
    bool isExcludedCard(const chipcore::core::IntBuffer<uint8_t>& atr) const;
    // Allowed patterns (when any) must match and no ignored pattern may.
    bool isAllowedReader(const std::string& readerName) const;

    const Pkcs11XmlConfiguration& configuration() const { return *m_configuration; }
    // What was refused or replaced while the configuration was read, one line each.
    const std::vector<std::string>& configurationProblems() const { return m_configuration->problems; }

private:
    void buildLists();

    std::unique_ptr<Pkcs11XmlConfiguration> m_configuration;
    std::vector<chipcore::card::SmartCardModelEntry> m_contactCards;
    std::vector<chipcore::card::SmartCardModelEntry> m_contactlessCards;
    std::vector<chipcore::card::SmartCardModelEntry> m_aidCards;
    std::vector<chipcore::card::SmartCardModelEntry> m_excludedCards;
    std::vector<chipcore::card::SmartCardModelEntry> m_allowedOnlyCards;
    std::vector<std::string> m_allowedReaders;
    std::vector<std::string> m_ignoredReaders;
    // Single words written by the vendor functions and read without a lock.
    std::atomic<chipcore::i10n::Language> m_language{static_cast<chipcore::i10n::Language>(chipcore::i10n::kNoLanguage)};
    std::atomic<PaceCredential> m_paceCredential{PaceCredential::None};
    std::atomic<bool> m_virtualSlot{false};
    std::atomic<bool> m_icaoDataClass{false};
    std::atomic<bool> m_personalDataClass{false};
};

}  // namespace corvex::pkcs11
