// The EC forms of Signer::create. The ECDSA signer lives in the layer above
// this one (chipcore-crypto-ecdsa, which needs the generated ASN.1 signature
// type); that layer installs its maker here while the program loads. A binary
// without that layer gets an empty pointer from the EC forms.
#pragma once

#include <memory>

#include "chipcore/framework-crypto/Signer.h"

namespace chipcore::crypto::detail {

using EcSignerMaker = std::unique_ptr<Signer> (*)(std::unique_ptr<ECKey> key, Signer::Algorithm algorithm);

void setEcSignerMaker(EcSignerMaker maker);

}  // namespace chipcore::crypto::detail
