/*
 * Wraps whichever kind of RSA key it is given in an RSASigner; the pointer's static type picks the
 * overload, and ownership of the key moves into the signer.
 */
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/RSASigner.h"
#include "chipcore/framework-crypto/Signer.h"

namespace chipcore::crypto {

std::unique_ptr<Signer> Signer::create(std::unique_ptr<RSAPrivateKey> key, Algorithm algorithm) {
    return std::make_unique<RSASigner>(std::move(key), algorithm);
}

std::unique_ptr<Signer> Signer::create(std::unique_ptr<RSAPublicKey> key, Algorithm algorithm) {
    return std::make_unique<RSASigner>(std::move(key), algorithm);
}

std::unique_ptr<Signer> Signer::create(std::unique_ptr<RSAKey> key, Algorithm algorithm) {
    return std::make_unique<RSASigner>(std::move(key), algorithm);
}

}  // namespace chipcore::crypto
