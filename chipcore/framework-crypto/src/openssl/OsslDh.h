// DH domain parameters as given to OpenSSL, shared by the keys and the
// agreement.
#pragma once

#include <openssl/param_build.h>

#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/src/openssl/OsslEc.h"

namespace chipcore::crypto::ossl {

// "group" for the RFC 5114 groups, else explicit "p" and "g".
bool pushDhDomain(OSSL_PARAM_BLD* bld, const DHParameter& params, BnKeep& keep);

}  // namespace chipcore::crypto::ossl
