// Our terminal against a chip whose PACE side is the independent EAC library of the
// distribution (libeac): the generic mapping over ECDH and DH, then secure messaging.
// (The packaged library sets up no context for an integrated-mapping EF.CardAccess, so
// those suites run against the OpenSSL chip of the bench only.)
#include <gtest/gtest.h>
#include <openssl/buffer.h>

#include <cstring>

extern "C" {
#include <eac/eac.h>
#include <eac/pace.h>
}

#include "PaceTestUtil.h"
#include "cardemu/CardStack.h"
#include "cardemu/PaceCard.h"
#include "chipcore/pace/PaceStack.h"

using namespace chipcore;
using namespace chipcore::pace;
using cardemu::Bytes;
using pacetest::text;

namespace {

// Copies b into a new BUF_MEM that the caller must free. BUF_MEM_grow sets the length as well as
// the storage, so an empty b skips the memcpy and gives length 0; a failed BUF_MEM_new gives null.
BUF_MEM* buf(const Bytes& b) {
    BUF_MEM* m = BUF_MEM_new();
    if (m && BUF_MEM_grow(m, b.size()) == b.size() && !b.empty()) std::memcpy(m->data, b.data(), b.size());
    return m;
}

// Copies the contents out, so m may be freed straight afterwards; null becomes an empty vector.
Bytes bytes(const BUF_MEM* m) {
    return m ? Bytes(reinterpret_cast<const uint8_t*>(m->data), reinterpret_cast<const uint8_t*>(m->data) + m->length)
             : Bytes();
}

// The chip's PACE steps run in libeac; the session keys it derives drive the bench's
// secure messaging.
class LibeacCard : public cardemu::PaceCard {
public:
    explicit LibeacCard(Config c) : PaceCard(std::move(c)) { EAC_init(); }
    ~LibeacCard() override { reset(); }

    int failures = 0;

protected:
    // Runs one chip step per command, m_step holding the step expected next: 1 nonce, 2 mapping, 3
    // key agreement, 4 token, 0 none. A command that fits no step gets 6985 and drops m_step to 0,
    // so the terminal must start over with INS 22.
    Bytes pace(const Bytes& apdu) override {
        Bytes data;
        if (!commandData(apdu, data)) return withSw(0x6700);
        if (apdu[1] == 0x22) {
            reset();
            const Bytes file = cardAccess(config().protocol, config().parameterId, config().announced);
            m_ctx = EAC_CTX_new();
            if (!m_ctx || !EAC_CTX_init_ef_cardaccess(file.data(), file.size(), m_ctx)) return fail(0x6A80);
            const std::string& can = config().passwords.at(2);
            m_sec = PACE_SEC_new(can.data(), can.size(), PACE_CAN);
            m_step = 1;
            return withSw(0x9000);
        }
        const auto kids = templateChildren(data);
        if (m_step == 1) {
            BUF_MEM* nonce = PACE_STEP1_enc_nonce(m_ctx, m_sec);
            if (!nonce) return fail(0x6A80);
            const Bytes n = bytes(nonce);
            BUF_MEM_free(nonce);
            m_step = 2;
            return withSw(0x9000, tlv({0x7C}, tlv({0x80}, n)));
        }
        if (m_step == 2 && kids.count(0x81)) {
            // The third character from the end is the mapping digit: in 0.4.0.127.0.7.2.2.4.2.2 it
            // is '2', below '3', so generic. This relies on a last arc of one digit. An integrated
            // run answers with an empty 7C.
            const bool integrated = config().protocol[config().protocol.size() - 3] >= '3';
            Bytes answer;
            if (!integrated) {
                // Must come before PACE_STEP3A_map_generator, which combines the key pair made
                // here with the terminal's data.
                BUF_MEM* mine = PACE_STEP3A_generate_mapping_data(m_ctx);
                if (!mine) return fail(0x6A80);
                answer = tlv({0x82}, bytes(mine));
                BUF_MEM_free(mine);
            }
            BUF_MEM* theirs = buf(kids.at(0x81));
            const int ok = PACE_STEP3A_map_generator(m_ctx, theirs);
            BUF_MEM_free(theirs);
            if (!ok) return fail(0x6A80);
            m_step = 3;
            return withSw(0x9000, tlv({0x7C}, answer));
        }
        if (m_step == 3 && kids.count(0x83)) {
            BUF_MEM* mine = PACE_STEP3B_generate_ephemeral_key(m_ctx);
            // Kept until reset(), because the chip's own token in the last step is computed over
            // this key.
            m_terminalKey = buf(kids.at(0x83));
            if (!mine || !PACE_STEP3B_compute_shared_secret(m_ctx, m_terminalKey) || !PACE_STEP3C_derive_keys(m_ctx)) {
                BUF_MEM_free(mine);
                return fail(0x6A80);
            }
            const Bytes pub = bytes(mine);
            BUF_MEM_free(mine);
            m_step = 4;
            return withSw(0x9000, tlv({0x7C}, tlv({0x84}, pub)));
        }
        if (m_step == 4 && kids.count(0x85)) {
            BUF_MEM* token = buf(kids.at(0x85));
            const int verified = PACE_STEP3D_verify_authentication_token(m_ctx, token);
            BUF_MEM_free(token);
            // Cleared before the result is looked at, so a run takes a single token; another try
            // needs a new INS 22.
            m_step = 0;
            // Compared with 1 because libeac reports an internal error as a negative value, which
            // a plain truth test would take for a match.
            if (verified != 1) return fail(0x6300);
            BUF_MEM* mine = PACE_STEP3D_compute_authentication_token(m_ctx, m_terminalKey);
            if (!mine) return fail(0x6A80);
            const Bytes t = bytes(mine);
            BUF_MEM_free(mine);
            // The keys come from PACE_STEP3C_derive_keys and are passed as copies, not as pointers
            // into the context that reset() frees.
            beginSession(bytes(m_ctx->pace_ctx->ka_ctx->k_enc), bytes(m_ctx->pace_ctx->ka_ctx->k_mac));
            return withSw(0x9000, tlv({0x7C}, tlv({0x86}, t)));
        }
        return fail(0x6985);
    }

private:
    // Counts the refusal, so the test can demand a run without one, and ends the run. The libeac
    // objects stay until the next INS 22 or the destructor.
    Bytes fail(uint16_t s) {
        ++failures;
        m_step = 0;
        return withSw(s);
    }
    // Nulls each pointer after freeing it, so the destructor can call this again after any run
    // without a double free.
    void reset() {
        if (m_terminalKey) BUF_MEM_free(m_terminalKey);
        if (m_sec) PACE_SEC_clear_free(m_sec);
        if (m_ctx) EAC_CTX_clear_free(m_ctx);
        m_terminalKey = nullptr;
        m_sec = nullptr;
        m_ctx = nullptr;
    }

    EAC_CTX* m_ctx = nullptr;
    PACE_SEC* m_sec = nullptr;
    BUF_MEM* m_terminalKey = nullptr;
    int m_step = 0;
};

}  // namespace

TEST(PaceInterop, LibeacChipGenericMapping) {
    // Each pair is the end of the protocol identifier and the domain parameter number; a leading 2
    // selects ECDH, a leading 1 DH.
    const std::pair<const char*, int> suites[] = {
        {"2.2", 13}, {"2.4", 12}, {"2.3", 15}, {"2.2", 17}, {"1.2", 0}, {"1.2", 2}, {"1.4", 1},
    };
    for (const auto& [protocol, parameterId] : suites) {
        SCOPED_TRACE(std::string(protocol) + " / " + std::to_string(parameterId));
        cardemu::PaceCard::Config config;
        config.protocol = std::string("0.4.0.127.0.7.2.2.4.") + protocol;
        config.parameterId = parameterId;
        config.passwords = {{2, "123456"}};
        config.announced = {2};
        LibeacCard chip(config);
        chip.inner().setData(0x0101, {0x01, 0x02, 0x03});
        cardemu::CardStack lower(chip);
        PaceStack stack(lower);
        PaceParameters context;
        context.credentialType = eac::CAN;
        context.credentialValue = text("123456");
        stack.setContext(&context);
        std::unique_ptr<iso7816::ResponseApdu> response;
        ASSERT_EQ(0u, stack.transmit(iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false));
        EXPECT_EQ("01 02 03", hexbytes::hex(response->getRData()));
        // The one read above set off the establishment itself: the chip counts one, with no
        // refused step and no plain command.
        EXPECT_EQ(1, chip.establishments());
        EXPECT_EQ(0, chip.failures);
        EXPECT_EQ(0, chip.plainCommands());
    }
}

