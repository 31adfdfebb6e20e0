/*
 * Makes key pairs and random nonces for a PACE run, through one process-wide source that can be
 * replaced. Callers go through current, which falls back to a built-in instance while nothing is
 * installed.
 */
#include "chipcore/pace/PaceKeySource.h"

#include "chipcore/framework-crypto/DHKey.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/SecureRandom.h"

namespace chipcore::pace {

namespace {

// Not owned: an installed source must outlive its use, or be removed with install(nullptr) before
// it is destroyed.
PaceKeySource* installed = nullptr;

}  // namespace

std::unique_ptr<crypto::Key> PaceKeySource::keyPair(const crypto::DomainParameter& parameters) {
    if (auto* dh = dynamic_cast<const crypto::DHParameter*>(&parameters)) {
        auto key = crypto::DHKey::create(*dh);
        if (!key || key->empty()) return nullptr;
        return key;
    }
    // The parameter's dynamic type decides the key class; an empty key is reported as null, like
    // an unknown type.
    if (auto* ec = dynamic_cast<const crypto::ECParameter*>(&parameters)) {
        auto key = crypto::ECKey::create(*ec);
        if (!key || key->empty()) return nullptr;
        return key;
    }
    return nullptr;
}

core::IntBuffer<uint8_t> PaceKeySource::nonce(std::size_t length) {
    return crypto::SecureRandom::generate(length);
}

PaceKeySource& PaceKeySource::current() {
    static PaceKeySource secure;
    return installed ? *installed : secure;
}

void PaceKeySource::install(PaceKeySource* source) {
    installed = source;
}

}  // namespace chipcore::pace
