// The PIV service's credentials: PIN, PUK (judged, then held for the next unblock), biometric and
// card-management key, de-authentication, counters and state from the applet's status objects,
// PIN change (with the PIN-history and card-status records of the KWE-Orlan edition), unblock,
// card-management key change, and the feature, CHV, binary-file and biometric status objects.
#include <openssl/crypto.h>

#include <cstdio>

#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "chipcore/card/iso7816card/SecretValue.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/core/Logger.h"
#include "chipcore/core/PinFormat.h"
#include "chipcore/core/Time.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"
#include "chipcore/iso7816/tlv/DiscretionaryDo.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

namespace chipcore::piv {

using datamodel::BiometricCredential;
using datamodel::ChallengeResponseCredential;
using datamodel::Credential;
using datamodel::PasswordCredential;
using Card = card::Iso7816CardInterface;
using Type = Credential::SecretType;

using Bytes = std::vector<uint8_t>;

namespace {

// The history and card-status records are read by getPinHistory and getCardStatus and written back
// by completeChange under these same two tags, so readers and writer must change together.
constexpr uint32_t kPinHistoryTag = 0xD1;
constexpr uint32_t kCardStatusTag = 0xD2;
constexpr uint32_t kBiometricInfoTag = 0x7F61;
constexpr uint32_t kBinaryFilesTag = 0x3FF8;
// Starting value of the service's own count for the card-management key;
// authenticateChallengeResponseCredential returns to it on each success and counts down from it
// when the card gives no counter.
constexpr int32_t kAdminKeyTries = 20;

bool isBiometric(Type t) { return t == Type::Fingerprint || t == Type::FacialImage || t == Type::Iris; }

// The status object of a PIN-like credential by its card reference; 0 when the applet has none.
uint32_t pinStatusTag(uint8_t reference) {
    // The six tags run from 0x7F71 to 0x7F76 without a gap, and forgetPinStatuses loops over
    // exactly that range. A reference added here with a tag outside it would keep a stale status
    // in the cache.
    switch (reference) {
        case 0x00: return 0x7F71;
        case 0x80: return 0x7F72;
        case 0x81: return 0x7F73;
        case 0x82: return 0x7F74;
        case 0x01: return 0x7F75;
        case 0x02: return 0x7F76;
        default: return 0;
    }
}

uint32_t bioStatusTag(const Credential& c) { return c.isLocal() ? 0x7F77 : 0x7F70; }

// Makes an independent buffer from the clear text, owned by the caller. Null means the value could
// not be read in clear, so a caller has to test the result before moving it on.
std::unique_ptr<crypto::SecureBuffer> copyOf(crypto::SecureBuffer& value) {
    core::IntBuffer<uint8_t> clear;
    if (!card::clearSecret(value, clear)) return nullptr;
    return std::make_unique<crypto::SecureBuffer>(clear);
}

// A missing or unreadable value counts as different, not as equal. The sizes are compared first
// because CRYPTO_memcmp reads the same number of bytes from both sides; its running time does not
// depend on where the contents differ.
bool sameSecret(crypto::SecureBuffer* a, crypto::SecureBuffer* b) {
    core::IntBuffer<uint8_t> x, y;
    if (!a || !b || !card::clearSecret(*a, x) || !card::clearSecret(*b, y)) return false;
    return x.size() == y.size() && CRYPTO_memcmp(x.ptr(), y.ptr(), x.size()) == 0;
}

// The PIN block of a value under the credential's format; false when the format cannot take it.
bool formatPin(PasswordCredential& credential, crypto::SecureBuffer& value, core::IntBuffer<uint8_t>& block) {
    // The block is overwritten even when encoding fails, so its content counts only when the
    // result is true. An encoder that reports success but yields no bytes is treated as a failure
    // too.
    core::IntBuffer<uint8_t> pin;
    if (!card::clearSecret(value, pin)) return false;
    std::vector<uint8_t> encoded;
    const bool ok = core::PinFormat::encode(pin, encoded, datamodel::buildPinPolicy(credential));
    block.moveFrom(std::move(encoded));
    return ok && !block.empty();
}

}  // namespace

// Works in one direction only: it turns secure messaging on when it is required and off, and
// leaves a running channel as it is. Callers can therefore run it before every command sequence
// without restarting the session.
void PivService::smPreamble(bool required) {
    if (required && stack() && !stack()->isSmOn()) stack()->enableSM();
}

// A PUK branches off to judgePuk before any VERIFY is sent; other PINs go through the base class
// once secure messaging is up.
PivService::Status PivService::authenticatePinCredential(PasswordCredential& credential,
                                                        crypto::SecureBuffer* value, uint8_t& tries) {
    if (credential.getSecretPurpose() == Credential::SecretPurpose::Puk) return judgePuk(credential, value, tries);
    smPreamble(credential.useRequiredSM());
    const Status s = CardService::authenticatePinCredential(credential, value, tries);
    // Without a status query, a VERIFY's answer is the only word of the tries.
    const uint8_t reference = credential.getCardCredentialID();
    if (statusQueryRefused(reference)) {
        // Only a failure that came with a counter is remembered. If a wrong PIN answers 2 tries
        // left, credentialState and counterOf report 2 from here on; the next success erases the
        // entry and the count is unknown again.
        if (s != kOk && tries != card::CredentialInfo::kNoCounter)
            m_toldTries[reference] = tries;
        else
            m_toldTries.erase(reference);
    }
    return s;
}

// Serves both to learn and to look up. Given the status of a query that the card rejected as such
// (kWrongParameters or kPinLengthRange), it records the refusal; with another status it only tells
// whether a refusal is already known, first from memory and then from the cache.
bool PivService::statusQueryRefused(uint8_t reference, Status s) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", reference);
    // For application X and reference 0x80 the key is "!X!PIN!80!NOSTATUS". The stored value is
    // empty, because the presence of the entry alone carries the answer.
    const std::string key = "!" + getApplicationName() + "!PIN!" + text + "!NOSTATUS";
    if (s == kWrongParameters || s == kPinLengthRange) {
        m_statusQueryRefused.insert(reference);
        if (std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(key, Bytes());
        return true;
    }
    if (m_statusQueryRefused.count(reference)) return true;
    Bytes marker;
    if (!(std::get<0>(cacheHandlers()) && std::get<0>(cacheHandlers())(key, marker))) return false;
    // A marker found in the cache is copied into the in-memory set, so later calls for this
    // reference return before the cache is asked.
    m_statusQueryRefused.insert(reference);
    return true;
}

uint8_t PivService::toldTries(uint8_t reference) const {
    const auto told = m_toldTries.find(reference);
    return told == m_toldTries.end() ? card::CredentialInfo::kNoCounter : told->second;
}

// PIV has no VERIFY of the PUK: CHANGE REFERENCE DATA of the PUK to its own value lets the card
// judge it (a wrong one costs a try, as it would in the unblock). Only a PUK the card accepted is
// held for the unblock, in the bytes the unblock sends.
PivService::Status PivService::judgePuk(PasswordCredential& credential, crypto::SecureBuffer* value,
                                        uint8_t& tries) {
    // The PUK held earlier is wiped before any check, so every early return below leaves no PUK
    // held. resetInitPinCredential can then never use a value from before a failed attempt.
    if (m_pukValue) m_pukValue->clean();
    m_pukValue.reset();
    if (!card::hasSecret(value)) return kWrongParameters;
    if (!credential.checkSizeRequirement(static_cast<std::size_t>(value->getSize()))) return kPinLengthRange;
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    // Three copies are needed: two are moved into changeReferenceData as the current and the new
    // value, and the third stays here to be kept or wiped once the card has answered.
    auto held = copyOf(*value);
    auto current = held ? copyOf(*held) : nullptr;
    auto same = held ? copyOf(*held) : nullptr;
    if (!held || !current || !same) return kWrongParameters;
    // The judgement is a verification in meaning but a change command on the wire, so secure
    // messaging demanded for either one applies.
    smPreamble(credential.useRequiredSM() || credential.changeRequiredSM());
    const Status s =
        convertStatus(piv->changeReferenceData(credential.getCardCredentialID(), std::move(current), std::move(same), tries));
    if (s == kOk) m_pukValue = std::move(held);
    else held->clean();
    return s;
}

PivService::Status PivService::authenticateBioCredential(BiometricCredential& credential,
                                                        crypto::SecureBuffer* value, uint8_t& tries) {
    smPreamble(credential.useRequiredSM());
    Status s = CardService::authenticateBioCredential(credential, value, tries);
    // With secure messaging required, kVerificationRequired is answered by tearing the channel
    // down, building a new one and trying once more. There is no loop: the second answer is final,
    // and its tries replace those of the first.
    if (s == kVerificationRequired && credential.useRequiredSM() && stack()) {
        stack()->resetSm();
        stack()->enableSM();
        s = CardService::authenticateBioCredential(credential, value, tries);
    }
    return s;
}

PivService::Status PivService::authenticateChallengeResponseCredential(ChallengeResponseCredential& credential,
                                                                      crypto::SecureBuffer* value, uint8_t& tries) {
    datamodel::SmartCard* content = getCardObjects();
    if (!content || content->getApplications().empty() || !content->getApplications().front())
        return kGeneralError;
    // Only the first application's keys are searched, for an identifier of exactly the one byte
    // 0x9B. The key object is needed solely to choose the algorithm byte; the reference sent to
    // the card comes from the credential.
    const datamodel::SecretKeyObject* key = nullptr;
    for (const auto& k : content->getApplications().front()->getSecretKeys())
        if (k && k->getId() == std::vector<uint8_t>{0x9B}) key = k.get();
    if (!key) return kGeneralError;
    const uint8_t algorithm = key->keyType() == datamodel::KeyType::Aes ? 0x0C : 0x03;
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    uint8_t cardTries = card::CredentialInfo::kNoCounter;
    const Card::Status s = piv->authenticateChallenge(credential.getCardCredentialID(), algorithm, value, cardTries);
    if (s == Card::kOk) {
        // A success restarts the service's count at 20, undoing the count-down of earlier
        // failures.
        m_adminKeyTries = kAdminKeyTries;
        tries = kAdminKeyTries;
        return kOk;
    }
    if (s == Card::kAuthenticationBlocked) {
        m_adminKeyTries = 0;
        tries = 0;
        return kCredentialBlocked;
    }
    if (s == Card::kSecurityIssue || s == Card::kSecurityStatusNotSatisfied || s == Card::kWrongParameters) {
        // The card's own counter when it gave one, else the service's count; a blocked key
        // reports no try left.
        if (cardTries != card::CredentialInfo::kNoCounter && cardTries < m_adminKeyTries)
            m_adminKeyTries = cardTries;
        else
            --m_adminKeyTries;
        // The failure that takes the count from 1 to 0 still returns kWrongPin with 0 tries; the
        // next one reaches -1 and is reported as blocked. Setting it back to 0 matters because -1
        // cast to uint8_t would read as 255 tries.
        if (m_adminKeyTries < 0) {
            m_adminKeyTries = 0;
            tries = 0;
            return kCredentialBlocked;
        }
        tries = static_cast<uint8_t>(m_adminKeyTries);
        return kWrongPin;
    }
    return convertStatus(s);
}

PivService::Status PivService::deAuthenticatePinCredential(PasswordCredential& credential) {
    // The secure messaging flag is read from the credential registered with the service, not from
    // the argument, and an identifier the service does not know is refused before anything is
    // sent.
    auto found = getCredentials().find(credential.getCredentialID());
    if (found == getCredentials().end() || !found->second) return kWrongParameters;
    // A PUK held for an unblock goes with the log-out.
    if (credential.getSecretPurpose() == Credential::SecretPurpose::Puk) {
        // Nothing is sent to the card for a PUK: forgetting the held value is the whole log-out.
        if (m_pukValue) m_pukValue->clean();
        m_pukValue.reset();
        return kOk;
    }
    smPreamble(found->second->useRequiredSM());
    return CardService::deAuthenticatePinCredential(credential);
}

PivService::Status PivService::deAuthenticateBioCredential(BiometricCredential& credential) {
    auto found = getCredentials().find(credential.getCredentialID());
    if (found == getCredentials().end() || !found->second) return kWrongParameters;
    smPreamble(found->second->useRequiredSM());
    return CardService::deAuthenticateBioCredential(credential);
}

PivService::Status PivService::selectApplication(bool withoutSm) {
    // Without a configured AID there is nothing for the base class to select by, so the choice of
    // applet is left to selectApplet.
    if (getApplicationAid().size() != 0) return CardService::selectApplication(withoutSm);
    return selectApplet(withoutSm);
}

PivService::Status PivService::credentialInfo(uint8_t id, card::CredentialInfo& info) {
    // kConditionsNotSatisfied is taken as a sign that another application may be selected: the
    // application is selected again and the query repeated once. If that selection fails, the
    // first status is returned.
    const Status s = credentialState(id, info);
    if (s != kConditionsNotSatisfied || selectApplication(false) != kOk) return s;
    return credentialState(id, info);
}

PivService::Status PivService::credentialState(uint8_t id, card::CredentialInfo& info) {
    // State 2 is the starting value; it becomes 3 when the PIN status object has an activation
    // code other than 0, and 1 when the KWE-Orlan card status marks the PIN as new. The try fields
    // are not preset here, so they keep the caller's values when no source answers.
    info.state = 2;
    info.maxUses = 255;
    info.remainingUses = 255;
    info.verified = false;
    auto found = getCredentials().find(id);
    if (found == getCredentials().end() || !found->second) return kWrongParameters;
    Credential& credential = *found->second;
    smPreamble(credential.useRequiredSM());
    const Type type = credential.getSecretType();
    // The card-management key has no status to read in this method, so it leaves with the starting
    // values and success.
    if (type == Type::ChallengeResponse) return kOk;
    if (isBiometric(type)) {
        std::unique_ptr<CredentialBioStatus> status;
        const Status s = getBioStatus(bioStatusTag(credential), status);
        if (s != kOk) return s;
        if (status) {
            info.remainingTries = status->getRemainingTries();
            info.maxTries = status->getTryLimit();
            const uint8_t matched = status->getBioRefDataLastMatched();
            // 0xFF and 0 are excluded before the comparison; otherwise a credential with card
            // reference 0 would count as verified whenever the last-matched field is 0.
            info.verified = matched != 0xFF && matched != 0 && matched == credential.getCardCredentialID();
        }
        return kOk;
    }
    const uint8_t reference = credential.getCardCredentialID();
    // The card's counter; a PUK is never reported verified (it is only held for an unblock).
    const bool puk = credential.getSecretPurpose() == Credential::SecretPurpose::Puk;
    // Records that a real counter was obtained, so that the status object read further down fills
    // in only the limit and not an older number of tries.
    bool counted = false;
    auto counter = [&] {
        uint8_t tries = card::CredentialInfo::kNoCounter;
        // A card without the status query: the tries are unknown (or what a VERIFY told), the
        // PIN is there to be verified.
        if (statusQueryRefused(reference)) {
            if (toldTries(reference) != card::CredentialInfo::kNoCounter) {
                info.remainingTries = toldTries(reference);
                counted = true;
            }
            return kOk;
        }
        Status s = CardService::getCredentialCounter(id, tries);
        // A refused status query is turned into success after being remembered: the tries stay
        // unknown, but the PIN itself remains usable. Without this, one unsupported query would
        // make the whole credential look broken.
        if (statusQueryRefused(reference, s)) return kOk;
        // Success without a counter means the card regards the reference as already verified,
        // since a VERIFY without data otherwise answers with the tries left.
        if (s == kOk && tries == card::CredentialInfo::kNoCounter) {
            info.verified = !puk;
        } else if (s == kOk) {
            info.remainingTries = tries;
            counted = true;
        }
        return s;
    };
    // The PUK is not queried at this point; its counter is asked for below, and only when the
    // status object is of no help and the applet has a version.
    const Status counterStatus = puk ? kOk : counter();
    const uint32_t tag = pinStatusTag(reference);
    // The maker's applet counts the PUK on a VERIFY without data; a plain SP 800-73 card has no
    // VERIFY of the PUK, and its PUK counter is not known.
    const bool pukCounter = puk && getPivAppletVersion() != 0;
    if (tag == 0) return pukCounter ? counter() : counterStatus;
    std::unique_ptr<CredentialPinStatus> status;
    const Status read = getPinStatus(tag, status);
    // A plain SP 800-73 card has none of the maker's status objects: the counter is all there is.
    if (read == kNotFound) return pukCounter ? counter() : counterStatus;
    // For tag 0x7F71, the global PIN, a failed read does not end the method, because on the
    // KWE-Orlan edition the card status below still decides the state and the result. For other
    // profiles the same error is returned a few lines further on.
    if (read != kOk && tag != 0x7F71) return read;
    if (status) {
        // The counter the card just answered wins over a kept status object's.
        if (!counted) info.remainingTries = status->getRemainingTries();
        info.maxTries = status->getTryLimit();
        if (status->getActivationCode() != 0) info.state = 3;
    }
    if (reference != 0x00 || m_profile != card::CardProfile::KweOrlan) return read;
    // The card status is read with the PIV application selected, and the eBadge application is
    // selected again afterwards whether or not the read succeeded. A new PIN sets state 1 even if
    // an activation code had just set it to 3.
    const Status selected = selectPivApplication();
    if (selected != kOk) return selected;
    bool isNew = false;
    const Status cardStatus = getCardStatus(isNew);
    selecteBadgeApplication();
    if (cardStatus == kOk && isNew) info.state = 1;
    return cardStatus;
}

PivService::Status PivService::getCredentialCounter(uint8_t id, uint8_t& tries) {
    // Follows the same pattern as credentialInfo: one reselection and one repeat on
    // kConditionsNotSatisfied, with the first status kept when the selection fails.
    const Status s = counterOf(id, tries);
    if (s != kConditionsNotSatisfied || selectApplication(false) != kOk) return s;
    return counterOf(id, tries);
}

PivService::Status PivService::counterOf(uint8_t id, uint8_t& tries) {
    auto found = getCredentials().find(id);
    if (found == getCredentials().end() || !found->second) return kWrongParameters;
    Credential& credential = *found->second;
    smPreamble(credential.useRequiredSM());
    const uint8_t reference = credential.getCardCredentialID();
    if (isBiometric(credential.getSecretType())) {
        std::unique_ptr<CredentialBioStatus> status;
        const Status s = getBioStatus(bioStatusTag(credential), status);
        if (s == kOk && status) tries = status->getRemainingTries();
        return s;
    }
    // For references 0x81 and 0x01 the status object is asked before the applet's counter. Only
    // kNotFound continues past this block; a success or another error is returned at once.
    if (reference == 0x81 || reference == 0x01) {
        std::unique_ptr<CredentialPinStatus> status;
        const Status s = getPinStatus(pinStatusTag(reference), status);
        if (s == kOk && status) tries = status->getRemainingTries();
        if (s != kNotFound) return s;
        // Without the maker's status object: the applet's counter, or none on a plain SP 800-73
        // card (no VERIFY of the PUK there).
        if (getPivAppletVersion() == 0) {
            tries = card::CredentialInfo::kNoCounter;
            return kOk;
        }
    }
    if (statusQueryRefused(reference)) {
        // The remembered number may itself be kNoCounter, which tells the caller that the tries
        // are unknown while the call still succeeds.
        tries = toldTries(reference);
        return kOk;
    }
    const Status s = CardService::getCredentialCounter(id, tries);
    if (!statusQueryRefused(reference, s)) return s;
    tries = toldTries(reference);
    return kOk;
}

PivService::HistoryVerdict PivService::pinHistoryVerdict(const Bytes& history, crypto::SecureBuffer* newValue) {
    uint32_t found = 0;
    // A false result means the history could not be evaluated at all, which has to stay distinct
    // from "not found": changePinCredential refuses the change on Unjudged but goes ahead on
    // Fresh.
    if (!ebadge::isPinAlreadyUsed(history, newValue, getSettings().pinHistorySize, found, getSettings().logger))
        return HistoryVerdict::Unjudged;
    return found != 0 ? HistoryVerdict::Reused : HistoryVerdict::Fresh;
}

bool PivService::updatedPinHistory(const Bytes& history, crypto::SecureBuffer* oldValue, Bytes& record) {
    // An empty record stands for failure. completeChange then sends no history record, so the one
    // on the card is left as it was, and goes on to the card status.
    record = ebadge::updatePinHistory(history, oldValue, getSettings().pinHistorySize, getSettings().logger);
    if (record.empty()) core::Logger::error(getSettings().logger, "PIV: no PIN history record can be signed (history key missing?)");
    return !record.empty();
}

bool PivService::updatedCardStatus(bool isNew, Bytes& record) {
    record = ebadge::updateCardStatus(isNew);
    return true;
}

bool PivService::decodeCardStatus(const Bytes& value, bool& isNew) { return ebadge::isNewPin(value, isNew); }

PivService::Status PivService::changePinCredential(PasswordCredential& credential, crypto::SecureBuffer* oldValue,
                                                  crypto::SecureBuffer* newValue) {
    smPreamble(credential.changeRequiredSM());
    const bool profile9 = m_profile == card::CardProfile::KweOrlan;
    // Every case but the global PIN of the KWE-Orlan edition takes the ordinary change; with the
    // last argument false, completeChange hands the status back untouched and writes no records.
    if (!profile9 || credential.getCardCredentialID() != 0x00)
        return completeChange(CardService::changePinCredential(credential, oldValue, newValue), {}, oldValue, false);

    // The global PIN of the KWE-Orlan edition, under its PIN history.
    if (sameSecret(oldValue, newValue)) return kPinReused;
    if (const Status s = selectPivApplication(); s != kOk) return s;
    bool isNew = false;
    Status read = getCardStatus(isNew);
    if (read == kNotFound) {
        selectPivApplication();
        read = getCardStatus(isNew);
    }
    // An unreadable card status is treated as "not new", which leads to the stricter path: the old
    // PIN is verified first and the history is consulted.
    if (read != kOk) isNew = false;
    // A new PIN is changed without a prior verification or a history check; CHANGE REFERENCE DATA
    // itself proves the old value.
    if (isNew) {
        PivCard* piv = pivCard();
        // CHANGE REFERENCE DATA takes both references in the PIN's format: 8 bytes, FF-padded.
        core::IntBuffer<uint8_t> current, block;
        Status s = kOk;
        if (!piv || !card::hasSecret(oldValue) || !card::hasSecret(newValue) ||
            !formatPin(credential, *oldValue, current) || !formatPin(credential, *newValue, block)) {
            s = kGeneralError;
        } else {
            s = convertStatus(piv->changeReferenceData(credential.getCardCredentialID(),
                                                       std::make_unique<crypto::SecureBuffer>(current),
                                                       std::make_unique<crypto::SecureBuffer>(block)));
        }
        if (s == kOk) {
            credential.setLastUpdate(core::Time::toLocalTime(core::Time::now()));
            uint8_t tries = 0;
            // After the change the new PIN is verified, so the records are written in a session
            // authenticated with it. If this fails, completeChange writes nothing and returns the
            // error, although the card already holds the new PIN.
            s = authenticateCredential(credential.getCredentialID(), newValue, tries);
        }
        // The empty history and null old value mean that the initial PIN is not handed on as a
        // used one.
        return completeChange(s, {}, nullptr, true);
    }
    uint8_t tries = 0;
    // The old PIN is verified before the history is read, so a wrong one ends the change here, at
    // the cost of a try, with the eBadge application selected again.
    if (const Status s = authenticateCredential(credential.getCredentialID(), oldValue, tries); s != kOk) {
        selecteBadgeApplication();
        return s;
    }
    Bytes history;
    Status historyRead = getPinHistory(history);
    if (historyRead == kNotFound) {
        selectPivApplication();
        historyRead = getPinHistory(history);
    }
    // An empty history offers nothing to compare with, so the change goes on and the first record
    // is built from the old PIN alone.
    if (historyRead == kOk && !history.empty()) {
        switch (pinHistoryVerdict(history, newValue)) {
            case HistoryVerdict::Reused:
                selecteBadgeApplication();
                return kPinReused;
            case HistoryVerdict::Unjudged:
                // A history that is there but cannot be judged is not replaced: the change is
                // refused rather than losing the card's record.
                core::Logger::error(getSettings().logger, "PIV: the PIN history of the card cannot be verified; change refused");
                selecteBadgeApplication();
                return kSecurityRefusal;
            case HistoryVerdict::Fresh:
                break;
        }
    }
    // The history goes along as it was read, together with the old PIN, from which completeChange
    // builds the updated record.
    return completeChange(CardService::changePinCredential(credential, oldValue, newValue), history, oldValue, true);
}

// Runs after the card has answered the change. On success both records are attempted, history
// first, and the first write error becomes the result; such an error therefore does not mean that
// the old PIN is still valid. On the KWE-Orlan path every exit selects the eBadge application
// again.
PivService::Status PivService::completeChange(Status status, const Bytes& history, crypto::SecureBuffer* oldValue,
                                             bool profile9) {
    if (!profile9) return status;
    if (status != kOk) {
        selecteBadgeApplication();
        return status;
    }
    Status result = kOk;
    PivCard* piv = pivCard();
    Bytes record;
    if (piv && updatedPinHistory(history, oldValue, record)) {
        const Status s = convertStatus(piv->putData(kPinHistoryTag, record, false, true));
        if (s != kOk) {
            core::Logger::error(getSettings().logger, "PIV: the PIN was changed but the PIN history could not be written");
            result = s;
        }
    }
    record.clear();
    // The flag false marks the PIN as no longer new, so the next change takes the path with
    // verification and history.
    if (piv && updatedCardStatus(false, record)) {
        const Status s = convertStatus(piv->putData(kCardStatusTag, record, false, true));
        if (s != kOk) {
            core::Logger::error(getSettings().logger, "PIV: the PIN was changed but the card status could not be written");
            if (result == kOk) result = s;
        }
    }
    selecteBadgeApplication();
    return result;
}

PivService::Status PivService::resetInitPinCredential(PasswordCredential& credential, crypto::SecureBuffer* newValue) {
    smPreamble(credential.resetRequiredSM());
    // The base class handles the reset only when no PUK is held and the configuration is not
    // kNpivp. Under kNpivp a missing PUK is instead reported below as wrong parameters, after the
    // new PIN has been checked.
    if (m_instanceConfiguration != kNpivp && !m_pukValue)
        return CardService::resetInitPinCredential(credential, newValue);
    // The held PUK is used once, whatever the card answers.
    std::unique_ptr<crypto::SecureBuffer> puk = std::move(m_pukValue);
    auto drop = [&] {
        if (puk) puk->clean();
    };
    PivCard* piv = pivCard();
    if (!piv) return drop(), kGeneralError;
    const std::size_t length = newValue ? static_cast<std::size_t>(newValue->getSize()) : 0;
    // The length rule applies to the PIN as entered, before formatPin pads it; a check on the
    // formatted block would see the padded length instead.
    if (!credential.checkSizeRequirement(length)) return drop(), kPinLengthRange;
    if (!card::hasSecret(newValue)) return drop(), kGeneralError;
    core::IntBuffer<uint8_t> block;
    if (!formatPin(credential, *newValue, block)) return drop(), kGeneralError;
    if (!puk) return convertStatus(Card::kWrongParameters);
    // RESET RETRY COUNTER names the application PIN alone: the KWE-Orlan edition's global PIN is
    // that PIN (one value, one counter), reset by its application reference.
    uint8_t reference = credential.getCardCredentialID();
    if (m_profile == card::CardProfile::KweOrlan && reference == 0x00) reference = 0x80;
    // The PUK is lent as a plain pointer and stays owned here, which lets it be wiped after the
    // command, while the new PIN block is handed over for good.
    const Status s = convertStatus(
        piv->resetRetryCounter(reference, puk.get(), std::make_unique<crypto::SecureBuffer>(block)));
    drop();
    return s;
}

PivService::Status PivService::changeKeyCredential(ChallengeResponseCredential& credential,
                                                  crypto::SecureBuffer* value) {
    PivCard* piv = pivCard();
    if (!piv || !card::hasSecret(value)) return kGeneralError;
    const bool des = credential.keyAlgo() == datamodel::KeyType::Des;
    core::IntBuffer<uint8_t> key;
    if (!card::clearSecret(*value, key)) return kGeneralError;
    // A triple-DES key is three 8-byte DES keys, so 24 bytes are required; a 16-byte two-key value
    // is refused before anything reaches the card.
    if (des && key.size() != 24) return kGeneralError;
    const AlgoId algorithm = des ? AlgoId::TripleDes : AlgoId::Aes256;
    return convertStatus(
        piv->putKeyForSymmetricCipher(credential.getCardCredentialID(), algorithm, key, key.size(), 0, nullptr));
}

PivService::Status PivService::authenticateCredential(uint8_t id, crypto::SecureBuffer* value, uint8_t& tries) {
    const Status s = CardService::authenticateCredential(id, value, tries);
    // A verification changes the tries of its own credential only.
    const auto found = getCredentials().find(id);
    // The lookup yields tag 0 for an unknown credential as well as for a reference without a
    // status object. The test of tag 0 must stay first in the condition below, because it keeps
    // the iterator from being dereferenced when nothing was found.
    const uint32_t tag = found != getCredentials().end() && found->second
                             ? pinStatusTag(found->second->getCardCredentialID())
                             : 0;
    const auto& remove = std::get<3>(cacheHandlers());
    if (tag == 0 || found->second->getSecretPurpose() == Credential::SecretPurpose::Puk)
        forgetPinStatuses();
    else if (remove)
        remove(dataObjectCacheKey(tag));
    return s;
}

PivService::Status PivService::changeCredential(uint8_t id, crypto::SecureBuffer* oldValue,
                                               crypto::SecureBuffer* newValue) {
    const Status s = CardService::changeCredential(id, oldValue, newValue);
    // The statuses are dropped whatever the outcome, because a refused change can cost a try as
    // well.
    forgetPinStatuses();
    return s;
}

PivService::Status PivService::unblockCredential(uint8_t id) {
    const Status s = CardService::unblockCredential(id);
    forgetPinStatuses();
    return s;
}

PivService::Status PivService::resetInitCredential(uint8_t id, crypto::SecureBuffer* newValue) {
    const Status s = CardService::resetInitCredential(id, newValue);
    forgetPinStatuses();
    return s;
}

void PivService::forgetPinStatuses() {
    const auto& remove = std::get<3>(cacheHandlers());
    if (!remove) return;
    // Both ends are included and match the tags of pinStatusTag; the biometric tags 0x7F70 and
    // 0x7F77 lie just outside.
    for (uint32_t tag = 0x7F71; tag <= 0x7F76; ++tag) remove(dataObjectCacheKey(tag));
}

PivService::Status PivService::getPinStatus(uint32_t tag, std::unique_ptr<CredentialPinStatus>& out) {
    // The absence of the applet's status objects is final; their values change only with the
    // credential commands, which drop them from the cache. A plain SP 800-73 card (no applet
    // version) has none of the maker's PIN and PUK status objects.
    if (knownAbsent(tag)) return kNotFound;
    if ((tag == 0x7F72 || tag == 0x7F73) && getPivAppletVersion() == 0) return kNotFound;
    Bytes answer;
    const Status s = getData(tag, answer, false, false);
    if (s != kOk) return s;
    core::IntBuffer<uint8_t> encoded(answer);
    // Success says that the object was read; callers still test the pointer before using the
    // decoded status.
    out = CredentialPinStatus::fromEncoded(encoded);
    return kOk;
}

PivService::Status PivService::getBioStatus(uint32_t tag, std::unique_ptr<CredentialBioStatus>& out) {
    if (knownAbsent(tag)) return kNotFound;
    Bytes answer;
    const Status s = getData(tag, answer, false, true);
    if (s != kOk) return s;
    core::IntBuffer<uint8_t> encoded(answer);
    out = CredentialBioStatus::fromEncoded(encoded);
    return kOk;
}

PivService::Status PivService::getFeatureStatus(uint32_t tag, std::unique_ptr<FeatureStatus>& out) {
    if (!card()) return kGeneralError;
    Bytes answer;
    // Asks the card directly, past the known-absent check used for the PIN and biometric statuses.
    // An answer that cannot be decoded gives success with a null result.
    const Card::Status s = card()->getData(tag, answer, true);
    if (s != Card::kOk) return convertStatus(s);
    auto element = FeatureStatusElement::fromEncoded(core::IntBuffer<uint8_t>(answer));
    out = element ? std::make_unique<FeatureStatus>(element->asFeatureStatus()) : nullptr;
    return kOk;
}

PivService::Status PivService::getBinaryFileInfoList(std::unique_ptr<BinaryFileInfoList>& out) {
    if (!card()) return kGeneralError;
    Bytes answer;
    // Each card error becomes kGeneralError, so unlike with getFeatureStatus a caller cannot tell
    // a missing object from another failure.
    if (card()->getData(kBinaryFilesTag, answer, true) != Card::kOk) return kGeneralError;
    auto element = BinaryFileInfoElement::fromEncoded(core::IntBuffer<uint8_t>(answer));
    out = element ? element->asBinaryFileInfoList() : nullptr;
    return kOk;
}

PivService::Status PivService::getBiometricInfo(std::vector<card::CredentialBioInfo>& info) {
    Bytes answer;
    const Status s = getData(kBiometricInfoTag, answer, false, false);
    if (s != kOk) return s;
    // An answer this short is taken to hold no template: the call succeeds and adds nothing to the
    // list.
    if (answer.size() < 7) return kOk;
    const uint8_t* data = answer.data();
    const auto n = static_cast<uint32_t>(answer.size());
    uint8_t tagLength = 0, lengthLength = 0;
    uint32_t valueLength = 0;
    uint32_t at = core::tlvFindBerTag(0x7F61, 0x7F60, data, n, tagLength, valueLength, lengthLength);
    while (at != core::TLV_NOT_FOUND) {
        // The sum is made in 64 bits so that a large declared length cannot wrap: 2 tag bytes, 5
        // length bytes and a value length of 0xFFFFFFFF would come to 6 in 32 bits and pass the
        // bounds check. On a bad size the walk stops, and the entries found so far are kept.
        const uint64_t size = uint64_t(tagLength) + lengthLength + valueLength;
        if (size == 0 || at + size > n) break;
        auto element = iso7816::BiometricDataTemplate::fromEncoded(
            core::IntBuffer<uint8_t>(data + at, static_cast<std::size_t>(size)), false);
        // A template that cannot be decoded is skipped, and the walk goes on from its declared
        // end.
        if (element) {
            card::CredentialBioInfo entry;
            entry.credentialId = element->getReferenceQualifier();
            entry.info.referenceQualifier = element->getReferenceQualifier();
            entry.info.bioType = static_cast<Credential::eBioType>(element->getBiometricType());
            entry.info.bioSubType = static_cast<Credential::eBioSubType>(element->getFingerPosition());
            info.push_back(entry);
        }
        const auto next = static_cast<uint32_t>(at + size);
        const uint32_t found = core::tlvFindBerNext(0x7F60, data + next, n - next, tagLength, valueLength, lengthLength);
        // The search reports an offset relative to where it started, so the start is added back.
        // With a template at 5 of size 35, next is 40, and a hit at 0 means position 40 in the
        // answer.
        at = found == core::TLV_NOT_FOUND ? core::TLV_NOT_FOUND : next + found;
    }
    return kOk;
}

PivService::Status PivService::getPinHistory(Bytes& history) {
    Bytes answer;
    Status s = getData(kPinHistoryTag, answer, false, true);
    // kNotFound may only mean that another application is selected, so the PIV application is
    // selected and the read repeated once before the absence is believed.
    if (s == kNotFound) {
        selectPivApplication();
        s = getData(kPinHistoryTag, answer, false, true);
    }
    if (s != kOk) return s;
    if (answer.empty()) return kOk;
    auto element = iso7816::ImplicitOctetString::fromEncoded(answer.data(), answer.size());
    // The output is written only when there is a value. An empty or undecodable object leaves the
    // caller's history as it was and still returns success.
    if (element && !element->getValue().empty()) history = element->getValue().data();
    return kOk;
}

PivService::Status PivService::getCardStatus(bool& isNew) {
    Bytes answer;
    Status s = getData(kCardStatusTag, answer, false, true);
    if (s == kNotFound) {
        selectPivApplication();
        s = getData(kCardStatusTag, answer, false, true);
    }
    if (s != kOk) return s;
    // An empty object leaves isNew untouched, so callers have to initialise it; both callers here
    // start with false.
    if (answer.empty()) return kOk;
    auto element = iso7816::ImplicitOctetString::fromEncoded(answer.data(), answer.size());
    if (!element) return kSecurityRefusal;
    // Decoding goes into a local flag, so a status that cannot be decoded returns kSecurityRefusal
    // without altering the caller's value.
    bool flag = false;
    if (!decodeCardStatus(element->getValue().data(), flag)) return kSecurityRefusal;
    isNew = flag;
    return kOk;
}

}  // namespace chipcore::piv
