/*
 * Creates EC signers through a maker function that other code installs at run time, so this code
 * needs no link to the signer class itself. The maker sits in one process-wide atomic pointer, and
 * the create overloads all go through makeEcSigner, which gives null until a maker is set.
 */
#include "chipcore/framework-crypto/SignerFactoryEc.h"

#include <atomic>

#if __has_include("chipcore/framework-crypto/ECKey.h")
#include "chipcore/framework-crypto/ECKey.h"
#define CHIPCORE_HAVE_ECKEY 1
#endif

namespace chipcore::crypto {

namespace {

// Constant-initialised, so it is in place before any dynamic initialiser
// installs the maker.
constinit std::atomic<detail::EcSignerMaker> g_ecSignerMaker{nullptr};

}  // namespace

void detail::setEcSignerMaker(EcSignerMaker maker) {
    g_ecSignerMaker.store(maker, std::memory_order_release);
}

#ifdef CHIPCORE_HAVE_ECKEY
namespace {

std::unique_ptr<Signer> makeEcSigner(std::unique_ptr<ECKey> key, Signer::Algorithm algorithm) {
    // The acquire load pairs with the release store in setEcSignerMaker, so whatever the
    // installing thread wrote beforehand is visible here.
    detail::EcSignerMaker maker = g_ecSignerMaker.load(std::memory_order_acquire);
    return maker ? maker(std::move(key), algorithm) : nullptr;
}

}  // namespace

std::unique_ptr<Signer> Signer::create(std::unique_ptr<ECPrivateKey> key, Algorithm algorithm) {
    return makeEcSigner(std::move(key), algorithm);
}

std::unique_ptr<Signer> Signer::create(std::unique_ptr<ECPublicKey> key, Algorithm algorithm) {
    return makeEcSigner(std::move(key), algorithm);
}

std::unique_ptr<Signer> Signer::create(std::unique_ptr<ECKey> key, Algorithm algorithm) {
    return makeEcSigner(std::move(key), algorithm);
}
#endif

}  // namespace chipcore::crypto
