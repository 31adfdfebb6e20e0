// The crypto layer's private OpenSSL library context, for the OpenSSL calls of other areas that
// take one: they never use the host application's default context.
#pragma once

#include <openssl/types.h>

namespace chipcore::crypto {

OSSL_LIB_CTX* libraryContext();

}  // namespace chipcore::crypto
