// Helpers of the PACE tests: security infos and fixed key sources.
#pragma once

#include <deque>
#include <string>

#include "chipcore/eac/SecurityInfos.h"
#include "chipcore/framework-crypto/DHKey.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/pace/PaceKeySource.h"
#include "iso7816/HexBytes.h"

namespace pacetest {

using namespace chipcore;

// The ICAO PACE example's document as a TD3 zone.
inline const std::string kMrz =
    "P<UTOSPECIMEN<<ERIKA<<<<<<<<<<<<<<<<<<<<<<<<"
    "T220001293UTO6408125F1010318<<<<<<<<<<<<<<<6";

inline core::IntBuffer<uint8_t> text(const std::string& s) {
    return core::IntBuffer<uint8_t>(core::stringToBytes(s));
}

inline eac::PACESecurityInfo info(const std::string& protocol, int parameterId) {
    eac::PACESecurityInfo i;
    i.protocol = protocol;
    i.version = 2;
    i.parameterId = parameterId;
    return i;
}

// Key pairs from given private values, in order of use; then the secure generator.
class FixedKeys : public pace::PaceKeySource {
public:
    std::deque<std::string> privates;
    std::deque<std::string> nonces;

    FixedKeys() { install(this); }
    ~FixedKeys() override { install(nullptr); }

    std::unique_ptr<crypto::Key> keyPair(const crypto::DomainParameter& parameters) override {
        if (privates.empty()) return PaceKeySource::keyPair(parameters);
        const auto d = hexbytes::buffer(privates.front());
        privates.pop_front();
        if (auto* ec = dynamic_cast<const crypto::ECParameter*>(&parameters)) return crypto::ECKey::create(*ec, d);
        auto* dh = dynamic_cast<const crypto::DHParameter*>(&parameters);
        const crypto::BigInteger y = crypto::BigInteger::a_exp_b_mod_c(dh->g, crypto::BigInteger(d, false), dh->p);
        return crypto::DHKey::create(*dh, d, y.getBytes(false));
    }
    core::IntBuffer<uint8_t> nonce(std::size_t length) override {
        if (nonces.empty()) return PaceKeySource::nonce(length);
        auto n = hexbytes::buffer(nonces.front());
        nonces.pop_front();
        return n;
    }
};

}  // namespace pacetest
