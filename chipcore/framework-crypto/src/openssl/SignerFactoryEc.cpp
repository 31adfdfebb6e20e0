#include "chipcore/framework-crypto/Signer.h"

#if __has_include("chipcore/framework-crypto/ECKey.h")
#include "chipcore/framework-crypto/ECKey.h"
#define CHIPCORE_HAVE_ECKEY 1
#endif

namespace chipcore::crypto {

#ifdef CHIPCORE_HAVE_ECKEY
// The ECDSA signer is not part of this layer yet: the EC forms release the
// key and give an empty pointer, which callers already test.
std::unique_ptr<Signer> Signer::create(std::unique_ptr<ECPrivateKey> /*key*/, Algorithm /*algorithm*/) {
    return nullptr;
}

std::unique_ptr<Signer> Signer::create(std::unique_ptr<ECPublicKey> /*key*/, Algorithm /*algorithm*/) {
    return nullptr;
}

std::unique_ptr<Signer> Signer::create(std::unique_ptr<ECKey> /*key*/, Algorithm /*algorithm*/) {
    return nullptr;
}
#endif

}  // namespace chipcore::crypto
