/*
 * Sends commands through an OPACITY channel set up on demand, and decides whether a command may go
 * in clear when there is no channel. transmit holds the card, reloads the stored session, has
 * channelUp run establishSm if needed, and passes the command through the chaining and messaging
 * layers. When the status says the channel is gone, it drops the session, sets up again and
 * repeats the command once. Handlers share keys and session state with other processes, while the
 * flags for announcement, refusal and missing pairing carry over from one call to the next.
 */
#include "chipcore/opacity/OpacityStack.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/card/piv/PivElements.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/core/SafeFile.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"
#include "chipcore/opacity/OpacityCertificates.h"

namespace chipcore::opacity {

namespace {

using iso7816::CommandApdu;
using iso7816::ResponseApdu;

// SELECT by application name. transmit sends it outside the channel, and mustRefuse lets it pass.
bool isSelectByName(const CommandApdu& c) {
    return c.getIns() == 0xA4 && c.getP1() == 0x04;
}

// Commands that carry a secret or run an authentication.
bool carriesSecret(uint8_t ins) {
    return ins == 0x20 || ins == 0x21 || ins == 0x24 || ins == 0x2C || ins == 0x87 || ins == 0x86;
}

// True makes transmit drop the session and repeat the command, so a status counts here just for
// the instructions where it is read as a lost session. 6988, an error in the secure-messaging
// objects, counts for every command.
bool channelLost(const CommandApdu& c, uint16_t sw, bool reselect) {
    const uint8_t ins = c.getIns();
    if (sw == 0x6988) return true;
    if (sw == 0x6700 && (ins == 0xCB || ins == 0x47)) return true;
    if (sw == 0x6982 && (ins == 0xCB || ins == 0xDB || ins == 0x20)) {
        // A 6982 to GET DATA for the single tag D1 is passed on as the card's answer. The length
        // test comes first because getCData copies into a 3-byte array.
        if (ins == 0xCB && c.getNc() == 3) {
            uint8_t data[3] = {};
            c.getCData(data);
            if (data[0] == 0x5C && data[1] == 0x01 && data[2] == 0xD1) return false;
        }
        return true;
    }
    // These two count just when reselect is set. transmit passes m_reselect, which it clears
    // before setting the channel up anew.
    return reselect && (sw == 0x6985 || sw == 0x6E00);
}

std::size_t keyLengthOf(crypto::Cipher::Algorithm algorithm) {
    switch (algorithm) {
        case crypto::Cipher::AES128: return 16;
        case crypto::Cipher::AES192: return 24;
        case crypto::Cipher::AES256: return 32;
        // Zero makes loadKeys turn the stored session down.
        default: return 0;
    }
}

const char* reasonOf(int result) {
    switch (result) {
        case OpacityStack::PROTOCOL_FAILURE: return "the key establishment with the card failed";
        case OpacityStack::NO_PAIRING_CODE: return "no pairing code, or the card refused it";
        case OpacityStack::NO_SUITE: return "no cipher suite the card announces is known";
        default: return "the channel is down";
    }
}

bool isCmac(int algorithm) {
    return algorithm == crypto::Hash::MAC_AES128_CMAC || algorithm == crypto::Hash::MAC_AES192_CMAC ||
           algorithm == crypto::Hash::MAC_AES256_CMAC;
}

// The PEM certificates of the anchor file into the store; the file is read as a setting (no
// link, no FIFO, nothing another user may write).
bool loadAnchors(X509_STORE* store, const std::string& path, OSSL_LIB_CTX* libctx, std::string& why) {
    // The cap also keeps the size within the int that BIO_new_mem_buf takes.
    constexpr std::size_t kMaxAnchorFile = 4 * 1024 * 1024;
    std::vector<char> text;
    if (!core::SafeFile::read(path, core::SafeFile::Kind::Trusted, kMaxAnchorFile, text, &why)) return false;
    if (text.empty()) {
        why = "empty";
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                  BIO_free);
    STACK_OF(X509_INFO)* infos =
        bio ? PEM_X509_INFO_read_bio_ex(bio.get(), nullptr, nullptr, nullptr, libctx, nullptr) : nullptr;
    int added = 0;
    bool ok = infos != nullptr;
    for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        // A PEM file may also hold keys or CRLs; such entries carry no certificate and are
        // skipped.
        if (info->x509 == nullptr) continue;
        // The store takes its own reference, so infos can be freed below. One certificate that
        // cannot be added fails the whole file.
        if (X509_STORE_add_cert(store, info->x509) != 1) ok = false;
        else ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    if (!ok || added == 0) {
        why = "no PEM certificate";
        return false;
    }
    return true;
}

}  // namespace

// The protocol object talks through the same chaining and messaging layers as the commands, so the
// pairing code, presented after setKeys, travels under the new session keys. m_lowerStack is the
// way around the channel for what goes in clear.
OpacityStack::OpacityStack(iso7816::ApduStack& lower)
    : SmStackLayer(lower),
      m_layer(lower),
      m_chaining(m_layer, kMaxNc, false),
      m_protocol(&m_chaining),
      m_lowerStack(lower) {
    m_chaining.canUseExtendedLength(true);
}

OpacityStack::~OpacityStack() {
    m_pendingCipher.reset();
    m_pendingMac.reset();
}

void OpacityStack::addSMKeyHandler(const iso7816::SmKeyHandler& handler) {
    SmStackLayer::addSMKeyHandler(handler);
    iso7816::SmKeyHandler copy = handler;
    if (handler.put) {
        // The MAC half carries the response-MAC key after the MAC key, so that a restored session
        // authenticates answers too.
        copy.put = [this, put = handler.put](int cipherAlgorithm, const core::IntBuffer<uint8_t>& cipherKey,
                                             int macAlgorithm, const core::IntBuffer<uint8_t>& macKey) {
            if (macKey.empty()) {
                put(cipherAlgorithm, cipherKey, macAlgorithm, macKey);
                return;
            }
            // m_rmacKey is read when put runs, not when the handler is added. establishSm
            // therefore fills it before it asks for the session hash and cipher. With 16-byte keys
            // the stored MAC half is 32 bytes, the length loadKeys expects.
            core::IntBuffer<uint8_t> both(macKey.size() + m_rmacKey.size());
            std::copy(macKey.begin(), macKey.end(), both.begin());
            std::copy(m_rmacKey.begin(), m_rmacKey.end(), both.begin() + static_cast<long>(macKey.size()));
            put(cipherAlgorithm, cipherKey, macAlgorithm, both);
        };
    }
    m_protocol.setSMKeyHandler(copy);
}

void OpacityStack::addSMParamsHandler(const iso7816::SmParamsHandler& handler) {
    SmStackLayer::addSMParamsHandler(handler);
    m_layer.setSmParamsHandler(handler);
}

// Clears this object's side only. The callers also mark the shared record inactive, since loadKeys
// would otherwise bring the dropped session back.
void OpacityStack::resetSm() {
    m_layer.clearChaining();
    // The session's keys go with it; the next protected command sets up a new channel.
    m_layer.dropKeys();
    m_pendingCipher.reset();
    m_pendingMac.reset();
    m_rmacKey.secureErase();
}

// May send a SELECT, once: m_selectSeen stops a second one. m_announced is set from the answer and
// stays set, so a later answer without a suite does not lift the demand for a channel.
uint8_t OpacityStack::announcedSuite() {
    // A SELECT goes in clear only: with the channel up the card is known to have one.
    if (!m_selectSeen && !m_layer.isSmOn()) {
        const std::vector<uint8_t> aid =
            m_context && !m_context->pivAid.empty() ? m_context->pivAid : piv::PIV_DEFAULT_AID;
        m_protocol.selectApplication(aid);
        m_selectSeen = true;
    }
    if (m_protocol.announcedSuite() != 0) m_announced = true;
    return m_protocol.announcedSuite();
}

// False when a code is already at hand, since establishSm presents that one without asking, or
// when the context switches the check off.
bool OpacityStack::needsPairingCode() {
    if (m_context && ((m_context->pairingCode && m_context->pairingCode->getSize() > 0) ||
                      !m_context->checkDiscoveryObject)) {
        return false;
    }
    std::vector<uint8_t> discovery;
    if (m_context && !m_context->discoveryObject.empty()) discovery = m_context->discoveryObject;
    else m_protocol.readDiscoveryObject(discovery);
    auto element = piv::DiscoveryObjectElement::fromEncoded(core::IntBuffer<uint8_t>(discovery));
    auto info = element ? element->asDiscoveryObject() : nullptr;
    // A Discovery Object that cannot be read or parsed counts as asking for a code.
    if (!info) return true;
    // Bit 0x0800 must be set and 0x0400 clear, and the card must be contactless. A policy of
    // 0x4800 masks to 0x0800 and needs the code; 0x4C00 masks to 0x0C00 and does not.
    return (info->pinUsagePolicy & 0x0C00) == 0x0800 && m_lowerStack.isContactless();
}

// False with a text in refusal is a verdict on the signer, which channelUp keeps. False with an
// empty text means the check could not be made, for instance because the anchors were unreadable,
// and the set-up may be tried again.
bool OpacityStack::signerTrusted(std::string& refusal) const {
    refusal.clear();
    const std::vector<uint8_t>& der = m_protocol.signerCertificate();
    if (m_trustAnchors.empty() || der.empty()) return false;
    // Certificates, keys and the verification all in the crypto layer's library context.
    OSSL_LIB_CTX* libctx = crypto::OsslContext::instance().libctx();
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::string why;
    if (!store || !loadAnchors(store.get(), m_trustAnchors, libctx, why)) {
        core::Logger::warning(m_logger, "OPACITY: the PIV trust anchors cannot be read (%s)", why.c_str());
        return false;
    }
    refusal = Opacity::contentSignerRefusal(crypto::X509Certificate(der));
    if (!refusal.empty()) return false;
    crypto::X509Handle leaf = crypto::OpenSSLCertificateUtils::getCertificate(der);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new_ex(libctx, nullptr),
                                                                        X509_STORE_CTX_free);
    // No extra certificates are handed over, so any intermediate between signer and root must be
    // in the anchor file.
    if (!leaf || !ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr) != 1) return false;
    if (X509_verify_cert(ctx.get()) == 1) return true;
    const int error = X509_STORE_CTX_get_error(ctx.get());
    // Depth 0 is the signer's own certificate; higher depths are its issuers.
    const bool signer = X509_STORE_CTX_get_error_depth(ctx.get()) == 0;
    if (error == X509_V_ERR_CERT_HAS_EXPIRED)
        refusal = signer ? "the card's signer certificate has expired"
                         : "a certificate above the card's signer has expired";
    else if (error == X509_V_ERR_CERT_NOT_YET_VALID)
        refusal = signer ? "the card's signer certificate is not valid yet"
                         : "a certificate above the card's signer is not valid yet";
    else
        refusal = std::string("the card's signer does not chain to a PIV root (") +
                  X509_verify_cert_error_string(error) + ")";
    ERR_clear_error();
    return false;
}

// Overwrites the cached code with an empty one and marks the shared session inactive. The keys
// stay in m_layer, so channelUp still reports a channel; m_awaitsPairing is what tells
// retryAfterRefusal to start over.
int OpacityStack::pairingFailure(const std::string& key) {
    m_awaitsPairing = true;
    if (m_credentialHandler.put && m_authenticated) m_credentialHandler.put(key, {});
    if (m_smParamsHandler.put) m_smParamsHandler.put(false, {}, {});
    return NO_PAIRING_CODE;
}

bool OpacityStack::presentPairingCode(std::unique_ptr<crypto::SecureBuffer> code) {
    const bool accepted = m_protocol.verifyPairingCode(std::move(code));
    // The handler hears of a verdict by the card, with true for a refusal. A lost transmission is
    // not reported, as it says nothing about the code.
    if (m_pairingVerdictHandler && (accepted || m_protocol.pairingCodeRefused())) m_pairingVerdictHandler(!accepted);
    return accepted;
}

// Runs the whole set-up and returns OK or the reason it stopped. NO_PAIRING_CODE comes after the
// keys are installed, so the channel is up in that case; the other failures return before setKeys.
int OpacityStack::establishSm() {
    m_signerRefused = false;
    m_awaitsPairing = false;
    try {
        // 1. Application and suite.
        if (m_context && m_context->cipherSuite != 0) {
            m_protocol.setCipherSuite(OpacityCipherSuite::create(static_cast<int>(m_context->cipherSuite)));
            // With the suite known from the context, a SELECT is not needed to learn it, and
            // m_reselect suppresses it. An unknown suite value leaves no suite and ends in
            // NO_SUITE below.
            if (!m_reselect && !m_context->pivAid.empty()) {
                m_protocol.selectApplication(m_context->pivAid);
                m_selectSeen = true;
            }
        } else {
            m_protocol.selectApplication(m_context && !m_context->pivAid.empty() ? m_context->pivAid
                                                                                 : piv::PIV_DEFAULT_AID);
            m_selectSeen = true;
        }
        if (m_protocol.announcedSuite() != 0) m_announced = true;
        if (m_context) m_protocol.setKeyId(m_context->smKeyReference);
        if (!m_protocol.isCipherSuiteInitialized()) return NO_SUITE;

        // Asked before the new keys exist, because it may have to read the Discovery Object from
        // the card.
        const bool pairing = needsPairingCode();
        std::unique_ptr<crypto::ECKey> hostKey = m_protocol.generate_ephemeral_key();
        // Starts at a value that fails the test below, so a control byte left unset is not taken
        // for success.
        uint8_t cardControl = 0xFF;
        std::vector<uint8_t> nonce, cryptogram, cvc, cardPoint;
        if (!m_protocol.exchange_public_key(hostKey.get(), cardControl, nonce, cryptogram, cvc) || cardControl != 0) {
            return PROTOCOL_FAILURE;
        }
        if (cvc.empty() || !m_protocol.verifySignature(cvc, cardPoint)) {
            if (!m_protocol.signerRefusal().empty()) {
                core::Logger::warning(m_logger, "OPACITY: card refused: %s", m_protocol.signerRefusal().c_str());
                m_signerRefused = true;
            }
            return PROTOCOL_FAILURE;
        }
        // A card whose signer does not chain to a configured root is not the card it claims to be.
        m_authenticated = false;
        // Without configured anchors m_authenticated stays false: the channel is still set up, but
        // pairing codes are neither fetched from the cache nor stored in it.
        if (!m_trustAnchors.empty()) {
            if (std::string refusal; !signerTrusted(refusal)) {
                if (!refusal.empty()) {
                    core::Logger::warning(m_logger, "OPACITY: card refused: %s", refusal.c_str());
                    m_signerRefused = true;
                }
                return PROTOCOL_FAILURE;
            }
            m_authenticated = true;
        }
        const std::vector<uint8_t> cardId = computePIVCardIdentifier(cvc);
        core::IntBuffer<uint8_t> z = m_protocol.key_agreement(hostKey.get(), cardPoint);
        if (z.empty()) return PROTOCOL_FAILURE;
        // The public half is copied first, as the key derivation and the cryptogram check need it
        // after the private key is gone.
        const std::vector<uint8_t> hostPublic = hostKey->publicKey();
        hostKey.reset();
        KeyingMaterial keys;
        m_protocol.compute_session_keys(z, hostPublic, cardId, nonce, keys);
        z.secureErase();
        // A missing skRmac counts as a failed derivation. The cryptogram shows that the card
        // derived the same keys, so it is checked before any of them is put to use.
        if (!keys.skRmac || !m_protocol.verifyAuthCryptogram(keys, hostPublic, cardId, cryptogram)) {
            return PROTOCOL_FAILURE;
        }

        // 13. Session objects; the cache learns the keys and that a new session starts.
        if (!keys.skRmac->getValue(m_rmacKey)) return PROTOCOL_FAILURE;
        m_pendingMac = m_protocol.getSessionHash(keys);
        m_pendingCipher = m_protocol.getSessionCipher(keys);
        auto responseMac = crypto::Hash::create(m_protocol.cipherSuite()->macSMAlgo(), m_rmacKey);
        // By now the response MAC has its key, and the copy kept for the key handler is no longer
        // needed.
        m_rmacKey.secureErase();
        if (!m_pendingMac || !m_pendingCipher || !responseMac) return PROTOCOL_FAILURE;
        // Marks the shared session active with an empty counter and chaining value, since those of
        // an earlier session do not fit the new keys.
        if (m_smParamsHandler.put) m_smParamsHandler.put(true, {}, {});

        // 14.
        m_layer.clearChaining();
        m_layer.startWrapping();
        // From here on the channel counts as up, whatever the pairing step returns.
        m_layer.setKeys(std::move(m_pendingCipher), std::move(m_pendingMac));
        m_layer.setResponseMac(std::move(responseMac));

        // 15. Pairing code.
        const std::string key = core::hexToString(cardId);
        if (m_context && m_context->pairingCode && m_context->pairingCode->getSize() > 0) {
            // Moving the code out uses it up: a later set-up finds none in the context and goes by
            // needsPairingCode.
            std::unique_ptr<crypto::SecureBuffer> code = std::move(m_context->pairingCode);
            if (presentPairingCode(std::move(code))) return OK;
            return pairingFailure(key);
        }
        if (!pairing) return OK;
        core::IntBuffer<uint8_t> code;
        // A cached code goes only to a card authenticated as the one it was entered for.
        if (m_credentialHandler.get && m_authenticated) m_credentialHandler.get(key, code);
        if (code.empty()) {
            // With nobody to ask, no VERIFY is sent, so no wrong try is spent.
            if (!m_credentialUIHandler) return pairingFailure(key);
            if (!m_credentialUIHandler(code, &m_lowerStack) || code.empty()) {
                // Nobody answered, or the user cancelled: no VERIFY, and nothing is done.
                code.secureErase();
                return pairingFailure(key);
            }
        }
        const bool accepted = presentPairingCode(std::make_unique<crypto::SecureBuffer>(code));
        if (accepted) {
            // Stored after the card accepted it, so a mistyped code does not reach the cache.
            if (m_credentialHandler.put && m_authenticated) m_credentialHandler.put(key, code);
            code.secureErase();
            return OK;
        }
        code.secureErase();
        return pairingFailure(key);
    } catch (const std::exception& e) {
        core::Logger::error(m_logger, "OPACITY set-up failed: %s", e.what());
        m_rmacKey.secureErase();
        return PROTOCOL_FAILURE;
    }
}

// Takes over the session that the handlers hold, perhaps set up by another process. False leaves
// whatever keys m_layer already has in place.
bool OpacityStack::loadKeys() {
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
    core::IntBuffer<uint8_t> macKeys;
    m_smKeyHandler.get(cipherAlgorithm, cipherKey, macAlgorithm, macKeys);
    // The record is another process's: only an AES session whose MAC half holds the MAC and the
    // response-MAC key of the cipher key's length is taken; anything else is set up anew.
    const std::size_t length =
        cipherAlgorithm >= 0 ? keyLengthOf(static_cast<crypto::Cipher::Algorithm>(cipherAlgorithm)) : 0;
    if (length == 0 || cipherKey.size() != length || !isCmac(macAlgorithm) || macKeys.size() != 2 * length) {
        return false;
    }
    try {
        auto key = crypto::CipherKey::create(static_cast<crypto::Cipher::Algorithm>(cipherAlgorithm),
                                             crypto::Cipher::CBC, cipherKey);
        auto cipher = key ? crypto::Cipher::create(std::move(key), crypto::Cipher::NONE) : nullptr;
        // For AES-128 the first 16 bytes of the 32 authenticate commands, and the last 16
        // authenticate answers.
        const core::IntBuffer<uint8_t> macKey(macKeys.ptr(), length);
        const core::IntBuffer<uint8_t> rmacKey(macKeys.ptr() + length, length);
        auto mac = crypto::Hash::create(static_cast<crypto::Hash::Algorithm>(macAlgorithm), macKey);
        auto responseMac = crypto::Hash::create(static_cast<crypto::Hash::Algorithm>(macAlgorithm), rmacKey);
        // All three objects must exist before the layer is touched, so that a half-built session
        // does not replace the one in use.
        if (!cipher || !mac || !responseMac) return false;
        m_layer.startWrapping();
        m_layer.setKeys(std::move(cipher), std::move(mac));
        m_layer.setResponseMac(std::move(responseMac));
        // The card in the reader has a channel: without one it would be a downgrade.
        m_announced = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool OpacityStack::channelRequired() {
    if (!m_smEnabled) return false;
    // Tested first, because announcedSuite below may send a SELECT, which is needless when a
    // session exists.
    if (m_layer.isSmOn() || loadKeys()) return true;
    return announcedSuite() != 0 || m_announced || m_required || (m_context && m_context->cipherSuite != 0) ||
           m_lowerStack.isContactless();
}

// Called once channelUp has failed. On a contactless card that announced nothing and with no
// setting that asks for a channel, reading data goes on in clear while VERIFY is refused; on a
// contact card both go in clear.
bool OpacityStack::mustRefuse(const CommandApdu& command) {
    if (isSelectByName(command)) return false;
    // Once the card announced a suite, an answer without one is a downgrade, not another card.
    if (m_protocol.announcedSuite() != 0) m_announced = true;
    if (m_announced || m_required || (m_context && m_context->cipherSuite != 0)) return true;
    return m_lowerStack.isContactless() && carriesSecret(command.getIns());
}

uint32_t OpacityStack::protectedTransmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                                         bool inTransaction) {
    response.reset();
    const uint32_t result = m_chaining.transmit(command, response, inTransaction);
    // Success without a response becomes a refusal, so a result of 0 comes with an answer to read.
    if (result == 0 && !response) return kRefused;
    return result;
}

// True means keys are in place, not that pairing succeeded: reason may be NO_PAIRING_CODE even
// then.
bool OpacityStack::channelUp(int& reason) {
    reason = OK;
    if (m_layer.isSmOn()) return true;
    // One refused set-up is the answer for this card: it is not asked again at every command.
    if (m_setupFailure != OK) {
        reason = m_setupFailure;
        return false;
    }
    // Clears the verdict of an earlier exchange, so that exchangeRefused below speaks of this
    // attempt.
    m_protocol.forgetExchange();
    reason = establishSm();
    if (m_layer.isSmOn()) return true;
    // Kept only when the card refused it, or the trust rules refused its signer: a card away for a
    // moment is asked again.
    if (reason == PROTOCOL_FAILURE && (m_protocol.exchangeRefused() || m_signerRefused)) {
        m_setupFailure = reason;
        core::Logger::warning(m_logger, "OPACITY: the card refused the channel (%s); its commands are refused",
                              reasonOf(reason));
        if (m_refusalHandler) m_refusalHandler(true);
    }
    // The next attempt with a suite from the context does without the SELECT.
    m_reselect = true;
    return false;
}

bool OpacityStack::retryAfterRefusal() {
    if (!m_refused && !m_awaitsPairing) return true;
    iso7816::TransactionScope scope(m_lowerStack, false);
    if (m_awaitsPairing) {
        // The keys of the unpaired session must go, or channelUp would find them and return
        // without asking for the code.
        resetSm();
        if (m_smParamsHandler.put) m_smParamsHandler.put(false, {}, {});
    } else {
        loadKeys();
    }
    // A kept failure would make channelUp answer from memory instead of asking the card.
    m_setupFailure = OK;
    int r = OK;
    // m_awaitsPairing is tested as well, because channelUp is true even when the code is still
    // missing.
    if (!channelUp(r) || m_awaitsPairing) {
        core::Logger::warning(m_logger, "OPACITY channel still not available (%d: %s)", r, reasonOf(r));
        return false;
    }
    m_refused = false;
    if (m_refusalHandler) m_refusalHandler(false);
    return true;
}

// Sets the channel up ahead of the first command. False means that a channel is demanded and its
// refusal has been kept; other failures return true and leave the decision to transmit.
bool OpacityStack::prepareChannel() {
    if (!m_smEnabled) return true;
    iso7816::TransactionScope scope(m_lowerStack, false);
    loadKeys();
    int r = OK;
    if (channelUp(r)) {
        m_refused = false;
        return true;
    }
    if (m_protocol.announcedSuite() != 0) m_announced = true;
    // Without an announcement or a setting that asks for it, commands go in clear; a set-up that
    // failed without the card's refusal is tried again by the commands.
    if (!m_announced && !m_required && !(m_context && m_context->cipherSuite != 0)) return true;
    if (m_setupFailure == OK) return true;
    core::Logger::warning(m_logger, "OPACITY channel not available (%d: %s): the card's commands are refused", r,
                          reasonOf(r));
    m_refused = true;
    return false;
}

uint32_t OpacityStack::transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                                bool inTransaction) {
    if (!m_smEnabled) return m_lowerStack.transmit(command, response, inTransaction);
    // The session's counter and chaining value are read, used and stored while this process
    // holds the card.
    iso7816::TransactionScope scope(m_lowerStack, inTransaction);
    loadKeys();
    if (isSelectByName(command)) {
        m_reselect = true;
        // The last argument is true because the scope above already holds the transaction.
        return m_lowerStack.transmit(command, response, true);
    }
    if (int r = OK; !channelUp(r)) {
        if (mustRefuse(command)) {
            core::Logger::warning(m_logger, "OPACITY channel not available (%d: %s): command %02X refused", r,
                                  reasonOf(r), command.getIns());
            m_refused = true;
            response.reset();
            return kRefused;
        }
        return m_lowerStack.transmit(command, response, true);
    }
    m_refused = false;
    uint32_t result = protectedTransmit(command, response, true);
    // A failed transmission goes back to the caller without a repeat, since there is no status to
    // judge the channel by.
    if (result != 0 || !response) {
        m_reselect = true;
        return result;
    }
    if (!channelLost(command, response->getSw(), m_reselect)) {
        m_reselect = true;
        return 0;
    }
    // Cleared so that establishSm selects the application again even when the suite is known from
    // the context.
    m_reselect = false;
    resetSm();
    if (m_smParamsHandler.put) m_smParamsHandler.put(false, {}, {});
    if (int again = OK; !channelUp(again)) {
        if (mustRefuse(command)) {
            core::Logger::warning(m_logger, "OPACITY channel lost and not set up again (%d: %s): command %02X refused",
                                  again, reasonOf(again), command.getIns());
            m_refused = true;
            response.reset();
            return kRefused;
        }
        // The fresh set-up failed, but nothing demands a channel for this command, so it goes in
        // clear.
        return m_lowerStack.transmit(command, response, true);
    }
    // The second answer is returned whatever its status, which keeps a card that goes on reporting
    // a lost channel from causing a loop.
    result = protectedTransmit(command, response, true);
    m_reselect = true;
    return result;
}

}  // namespace chipcore::opacity
