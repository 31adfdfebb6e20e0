/*
 * Runs commands through a secure channel that is set up on demand. transmit first tries the
 * session keys held by the handlers, then establishSm, which picks a password, drives the PACE
 * steps in clear on the lower stack and hands the resulting keys to the encapsulation layer.
 * Protected commands then pass through chaining, encapsulation and response aggregation before
 * they reach the lower stack. When set-up fails, mustRefuse decides between refusing the command
 * and sending it in clear. The context carries the card's EF.CardAccess and the password from one
 * set-up to the next.
 */
#include "chipcore/pace/PaceStack.h"

#include <algorithm>
#include <exception>

#include "chipcore/core/Logger.h"
#include "chipcore/eac/MRZInfo.h"
#include "chipcore/framework-crypto/CipherKey.h"

namespace chipcore::pace {

namespace {

using iso7816::CommandApdu;
using iso7816::ResponseApdu;

}  // namespace

// Each layer wraps the one before it, so the members must stay declared in this order. PACE gets
// the lower stack itself, because its own commands have to go out before there are any session
// keys.
PaceStack::PaceStack(iso7816::ApduStack& lower)
    : SmStackLayer(lower),
      m_lowerStack(lower),
      m_responseAggregation(lower),
      m_encapsulation(m_responseAggregation),
      m_chaining(m_encapsulation, MAX_APDU_SIZE, false),
      m_pace(&lower) {
    m_chaining.canUseExtendedLength(false);
}

PaceStack::~PaceStack() = default;

// The base class keeps the handler for loadKeys; PACE needs it as well.
void PaceStack::addSMKeyHandler(const iso7816::SmKeyHandler& handler) {
    SmStackLayer::addSMKeyHandler(handler);
    m_pace.setSMKeyHandler(handler);
}

void PaceStack::addSMParamsHandler(const iso7816::SmParamsHandler& handler) {
    SmStackLayer::addSMParamsHandler(handler);
    m_encapsulation.setSmParamsHandler(handler);
}

// Fills the password types in the order they should be tried. A non-empty cardAccess saves reading
// the file again. If the data is empty or announces no PACE, the list stays empty and any security
// info set earlier remains in place.
void PaceStack::initPaceSecurityInfos(std::vector<eac::PaceCredential>& credentials, std::vector<uint8_t> cardAccess) {
    credentials.clear();
    const std::vector<uint8_t> aid = m_context ? m_context->applicationId : std::vector<uint8_t>();
    if (cardAccess.empty()) cardAccess = m_pace.readCardEfCardAccess(aid);
    if (cardAccess.empty()) return;
    const eac::SecurityInfos infos = eac::parseEfSecurityInfos(cardAccess);
    if (infos.paceInfos.empty()) return;
    m_announced = true;
    m_pace.setPaceSecurityInfo(infos.paceInfos.front());
    if (infos.passwordInfos.size() == 1) {
        credentials.push_back(infos.passwordInfos.begin()->first);
    } else {
        // With several passwords announced, this fixed order decides, not the card's; with none
        // announced the list stays empty.
        for (eac::PaceCredential c : {eac::CAN, eac::MRZ, eac::PIN}) {
            if (infos.passwordInfos.count(c)) credentials.push_back(c);
        }
    }
    if (m_context) m_context->efCardAccess = cardAccess;
}

// Finds a password, runs PACE with it and switches the channel on. In this method pw is the
// password as supplied, which is stored on success, while password is the form the PACE steps use;
// they differ for a full MRZ. The type in e travels with both.
int PaceStack::establishSm() {
    std::vector<eac::PaceCredential> credentials;
    initPaceSecurityInfos(credentials, m_context ? m_context->efCardAccess : std::vector<uint8_t>());

    core::IntBuffer<uint8_t> pw;
    int e = 0;
    core::IntBuffer<uint8_t> password;
    if (m_context) {
        const int t = m_context->credentialType;
        if (t != 0) {
            // With a type imposed, a value already in the context wins and the handler is not
            // asked.
            if (m_context->credentialValue.empty() && m_credentialHandler.get) {
                m_credentialHandler.get(t, pw);
                e = t;
            }
        } else {
            // With no type imposed, an old value has no known type and is dropped. The first
            // announced type for which the handler has a password is used.
            m_context->credentialValue.clear();
            for (eac::PaceCredential c : credentials) {
                if (!m_credentialHandler.get) break;
                m_credentialHandler.get(c, pw);
                if (!pw.empty()) {
                    e = c;
                    break;
                }
            }
            // Nothing stored: the card's first choice becomes the type the user is asked for.
            if (pw.empty()) e = credentials.empty() ? 0 : credentials.front();
        }
        if (m_context->credentialValue.empty() && pw.empty() && m_credentialUIHandler) {
            const int u = t != 0 ? t : e;
            m_credentialUIHandler(u, pw, &m_lowerStack);
            // If neither the context nor the card named a type, a value the user entered is taken
            // as a CAN.
            e = u != 0 ? u : (pw.empty() ? 0 : eac::CAN);
        }
        if (!m_context->credentialValue.empty()) {
            e = t;
            pw = m_context->credentialValue;
        }
        password = pw;
        if (!pw.empty() && e == eac::MRZ) {
            icao::MRZInfo mrz;
            std::string text(pw.begin(), pw.end());
            const bool parsed = mrz.init(text);
            std::fill(text.begin(), text.end(), '\0');
            if (!parsed) return NO_PASSWORD;
            std::string info = mrz.getMrzInformation();
            password = core::IntBuffer<uint8_t>(reinterpret_cast<const uint8_t*>(info.data()), info.size());
            std::fill(info.begin(), info.end(), '\0');
        }
        // MRZ information given as such is taken only with its check digits right, so a misread
        // zone never costs the card a try.
        if (!pw.empty() && e == eac::MRZ_INFO) {
            std::string text(pw.begin(), pw.end());
            const bool valid = icao::MRZInfo::isValidInformation(text);
            std::fill(text.begin(), text.end(), '\0');
            if (!valid) return NO_PASSWORD;
        }
    }
    // Tested before the password: NO_PASSWORD is refused whatever the context says, whereas
    // NO_PACE may still let the command go out in clear.
    if (!m_pace.hasSecurityInfo()) return NO_PACE;
    if (password.empty()) return NO_PASSWORD;

    try {
        const auto credential = static_cast<eac::PaceCredential>(e);
        // The card knows a single MRZ password, so step 1 names that one, while step 2 keeps the
        // exact type to know which form the password has.
        const eac::PaceCredential reference =
            (credential == eac::MRZ_INFO || credential == eac::MRZ_HASHED) ? eac::MRZ : credential;
        std::vector<uint8_t> encryptedNonce;
        if (!m_pace.PACE_STEP1_enc_nonce(reference, encryptedNonce)) return PROTOCOL_FAILURE;
        const core::IntBuffer<uint8_t> nonce = m_pace.PACE_STEP2_dec_nonce(credential, password, encryptedNonce);
        std::vector<uint8_t> mappingData;
        if (nonce.empty() || !m_pace.PACE_STEP3_generate_mapping_data(mappingData)) return PROTOCOL_FAILURE;
        auto parameters = m_pace.PACE_STEP3_map_generator(nonce, mappingData);
        auto ourKey = m_pace.PACE_STEP3_generate_ephemeral_key(parameters.get());
        const core::IntBuffer<uint8_t> secret = m_pace.PACE_STEP3_key_agreement(ourKey.get(), m_cardEphemeralKey);
        if (secret.empty()) {
            // The card may have answered a wrong password with a key of another group: a
            // few fresh runs, then a protocol failure.
            const int n = m_keyAgreementRetries++;
            if (n > 2) return PROTOCOL_FAILURE;
            return establishSm();
        }
        m_pendingMac = m_pace.PACE_STEP3_derive_keys_mac(secret);
        m_pendingCipher = m_pace.PACE_STEP3_derive_keys_enc(secret);
        std::vector<uint8_t> cardToken;
        bool accepted = m_pendingMac && m_pendingCipher;
        bool wrongPassword = false;
        int tries = -1;
        // Our token is computed over the card's public key, and the card's token is checked
        // against ours. The order matters: the card sends its token only in answer to ours.
        if (accepted && !m_pace.PACE_STEP3_compute_authentication_token(m_pendingMac.get(), m_cardEphemeralKey,
                                                                       cardToken)) {
            accepted = false;
            // The card refusing our token is its verdict on the password; 63Cx tells the tries left.
            wrongPassword = m_pace.lastFailure() == PACE::Failure::CardRefused;
            const uint16_t sw = m_pace.refusalStatus();
            // 63C2 gives 2 tries left; a status such as 6300 leaves tries at -1, meaning unknown.
            if ((sw & 0xFFF0) == 0x63C0) tries = sw & 0x0F;
        }
        if (accepted && !m_pace.PACE_STEP3_verify_authentication_token(m_pendingMac.get(), ourKey.get(), cardToken)) {
            accepted = false;
        }
        if (!accepted) {
            m_encapsulation.stopWrapping();
            m_pendingMac.reset();
            m_pendingCipher.reset();
            if (m_smParamsHandler.put) m_smParamsHandler.put(false, {}, {});
            // Only a refusal by the card blames the password. After any other failure, such as a
            // card token that does not verify, the stored password is kept.
            if (!wrongPassword) return PROTOCOL_FAILURE;
            if (m_verdictHandler) m_verdictHandler(e, true, tries);
            // Forget the password in both places, or the next set-up would present it again and
            // use up another try.
            if (m_credentialHandler.put) m_credentialHandler.put(e, {});
            if (m_context) m_context->credentialValue.clear();
            return NO_PASSWORD;
        }
    } catch (const std::exception& ex) {
        core::Logger::error(m_logger, "PACE set-up failed: %s", ex.what());
        return PROTOCOL_FAILURE;
    }

    m_keyAgreementRetries = 0;
    // Ends any earlier session before the new keys go in. The pending objects are moved out, so
    // the encapsulation layer is then their only owner.
    m_encapsulation.stopWrapping();
    m_encapsulation.startWrapping();
    m_encapsulation.setKeys(std::move(m_pendingCipher), std::move(m_pendingMac));
    if (m_context) {
        // Kept so that a later set-up can run again without asking for the password.
        m_context->credentialType = e;
        m_context->credentialValue = pw;
    }
    if (m_verdictHandler) m_verdictHandler(e, false, -1);
    if (!pw.empty() && m_credentialHandler.put) m_credentialHandler.put(e, pw);
    if (m_smParamsHandler.put) m_smParamsHandler.put(true, {}, {});
    return OK;
}

// Takes over a session from the stored record. Only the active flag is used here, not the counter
// or chaining value. Wrapping starts after both key objects exist, so a false return leaves the
// encapsulation layer as it was.
bool PaceStack::loadKeys() {
    if (!m_smParamsHandler.get || !m_smKeyHandler.get) return false;
    bool active = false;
    std::vector<uint8_t> counter;
    std::vector<uint8_t> chaining;
    m_smParamsHandler.get(active, counter, chaining);
    if (!active) {
        if (m_smParamsHandler.put) m_smParamsHandler.put(false, {}, {});
        return false;
    }
    int cipherAlgorithm = -1;
    int macAlgorithm = -1;
    core::IntBuffer<uint8_t> cipherKey;
    core::IntBuffer<uint8_t> macKey;
    m_smKeyHandler.get(cipherAlgorithm, cipherKey, macAlgorithm, macKey);
    // The stored record is another process's: an algorithm outside the enumerations is none.
    if (cipherAlgorithm < 0 || cipherAlgorithm > static_cast<int>(crypto::Cipher::AES256) || macAlgorithm < 0 ||
        macAlgorithm > static_cast<int>(crypto::Hash::HMAC_RIPEMD160) || cipherKey.empty() || macKey.empty()) {
        return false;
    }
    std::unique_ptr<crypto::Cipher> cipher;
    std::unique_ptr<crypto::Hash> mac;
    try {
        auto key = crypto::CipherKey::create(static_cast<crypto::Cipher::Algorithm>(cipherAlgorithm),
                                             crypto::Cipher::CBC, crypto::Cipher::NONE, cipherKey);
        // A stored key of another length than its algorithm's would fail the first command.
        if (key && key->size() == cipherKey.size()) cipher = crypto::Cipher::create(std::move(key), crypto::Cipher::NONE);
        mac = crypto::Hash::create(static_cast<crypto::Hash::Algorithm>(macAlgorithm), macKey);
    } catch (const std::exception&) {
        return false;
    }
    if (!cipher || !mac) return false;
    m_encapsulation.startWrapping();
    m_encapsulation.setKeys(std::move(cipher), std::move(mac));
    return true;
}

bool PaceStack::channelRequired() {
    if (!m_smEnabled) return false;
    // What a failed set-up would refuse.
    return m_encapsulation.isSmOn() || loadKeys() || mustRefuse(PROTOCOL_FAILURE);
}

// A missing or wrong password refuses even when PACE is optional. For other failures, a contact
// card that announced nothing and is not required to use PACE gets the command in clear, while a
// contactless one with an application id set is refused unless PACE is optional.
bool PaceStack::mustRefuse(int r) {
    if (r == OK) return false;
    if (r == NO_PASSWORD) return true;
    const bool contactlessApplication =
        m_lowerStack.isContactless() && m_context && !m_context->applicationId.empty();
    const bool needed = m_announced || (m_context && m_context->required) || contactlessApplication;
    if (!needed) return false;
    return !(m_context && m_context->optional);
}

uint32_t PaceStack::sendPlain(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response) {
    return m_lowerStack.transmit(command, response, false);
}

uint32_t PaceStack::transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                             bool inTransaction) {
    if (!m_smEnabled) return sendPlain(command, response);
    // Called even while a session is on, so that keys replaced in the stored record are picked up.
    // The result is not needed, as isSmOn is asked next.
    loadKeys();
    if (!m_encapsulation.isSmOn()) {
        const int r = establishSm();
        if (r != OK) {
            if (mustRefuse(r)) {
                core::Logger::warning(m_logger, "PACE channel not available (%d): command refused", r);
                return kRefused;
            }
            return sendPlain(command, response);
        }
    }
    uint32_t result = m_chaining.transmit(command, response, inTransaction);
    // A transport error is not a verdict on the channel, so nothing is set up again.
    if (result != 0) {
        m_retryOnStatus = true;
        return result;
    }
    const uint16_t sw = response ? response->getSw() : 0;
    // 6988 reports bad secure messaging data and always calls for a new channel. 6985 and 6E00 can
    // also be plain answers to the command, so they do so only while the flag is set. A null
    // response counts as 0 and is not retried.
    const bool retry = sw == 0x6988 || (m_retryOnStatus && (sw == 0x6985 || sw == 0x6E00));
    if (!retry) {
        m_retryOnStatus = true;
        return 0;
    }
    m_retryOnStatus = false;
    resetSm();
    // Goes out in clear, so it has to follow resetSm and come before the new PACE run.
    if (sw == 0x6E00 && m_context) m_pace.selectApplication(m_context->applicationId);
    const int r = establishSm();
    if (r != OK) {
        if (mustRefuse(r)) return kRefused;
        m_retryOnStatus = true;
        return sendPlain(command, response);
    }
    // The second answer is returned whatever its status, which limits each command to one repeat.
    result = m_chaining.transmit(command, response, inTransaction);
    m_retryOnStatus = true;
    return result;
}

}  // namespace chipcore::pace
