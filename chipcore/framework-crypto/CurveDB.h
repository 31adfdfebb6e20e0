// The named-curve database: the five NIST and fourteen brainpool curves by
// OpenSSL short name and by dotted object identifier. Read-only after load.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "chipcore/framework-crypto/NamedCurve.h"

namespace chipcore::crypto {

class CurveDB {
public:
    CurveDB() = delete;

    // A copy of the curve whose OID or name is exactly key (byte for byte,
    // OID first); empty when there is none.
    static std::optional<NamedCurve> lookup(std::string key);
    // The curve with the same p, a, b, generator, order and cofactor.
    static std::optional<NamedCurve> lookup(ECParameter const& parameters);

    // Built on first use, not at load; the curves are the library's own constants.
    static std::map<std::string, NamedCurve const*> const& nameMap();

private:
    static std::map<std::string, NamedCurve const*> const& oidMap();
};

}  // namespace chipcore::crypto
