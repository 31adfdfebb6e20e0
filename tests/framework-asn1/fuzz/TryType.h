// Decodes one input as one generated type through the decode guard and, when it
// decodes, encodes, copies, assigns, prints and checks the value, then decodes the
// input again into the same object. Shared by the fuzz entries and corpus replay
// tests of the ASN.1 modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>

#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

namespace asn1fuzz {

// Refusals by exception that a module's runtime makes on decoded content and that
// count as reported errors there, not as faults. All others propagate.
struct Refusals {
    bool printers = false;     // a printer refuses content (a wide string that is no valid text)
    bool constraints = false;  // the check itself refuses (a constrained INTEGER of over four octets)
};

// Returns whether the input decoded as T.
template <class T>
inline bool tryType(std::span<const std::uint8_t> in, Refusals may = {}) {
    T value;
    try {
        chipcore::asn1rt::safeBDec(value, in);
    } catch (const SNACC::SnaccException&) {
        return false;
    }
    // What decoded must encode (or refuse by an exception), copy and print without faults.
    try {
        SNACC::AsnBuf out;
        value.BEnc(out);
    } catch (const SNACC::SnaccException&) {
    }
    T copy(value);
    copy = value;
    std::ostringstream os;
    try {
        copy.Print(os, 0);
        copy.PrintXML(os, nullptr);
    } catch (const SNACC::SnaccException&) {
        if (!may.printers) throw;
    }
    SNACC::ConstraintFailList fails;
    try {
        copy.checkConstraints(&fails);
    } catch (const SNACC::SnaccException&) {
        if (!may.constraints) throw;
    }
    // Decoding again into the same object must not keep anything of the first value.
    try {
        chipcore::asn1rt::safeBDec(value, in);
    } catch (const SNACC::SnaccException&) {
    }
    return true;
}

}  // namespace asn1fuzz
