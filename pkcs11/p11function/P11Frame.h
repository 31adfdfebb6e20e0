// The frame every exported function shares: BEGIN and END lines, detail lines, template and
// mechanism dumps that never show a secret, and the guard that turns any exception into
// CKR_GENERAL_ERROR.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "chipcore/core/Logger.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11/settings/LibraryGlobals.h"

#define CK_EXPORT extern "C" __attribute__((visibility("default")))

namespace corvex::pkcs11::p11 {

inline chipcore::core::Logger* plog() { return gLogger.get(); }

// The name of a return value, or "Unknown Error (0x%08X)".
std::string returnValueName(CK_RV rv);
std::string mechanismName(CK_MECHANISM_TYPE type);
std::string attributeName(CK_ATTRIBUTE_TYPE type);
// Whether a dump may show the attribute's value: never key material, PINs or personal data.
bool isValueShown(CK_ATTRIBUTE_TYPE type);
std::string attributeValueText(const CK_ATTRIBUTE& attribute);

// "END <name> \tReturn value = <name of rv>".
void endLine(const char* function, CK_RV rv);
// Header line, then one line per attribute ("\t\t%s\tlength = %lu, value = %s"; findFormat: one tab).
void templateDump(const char* header, const CK_ATTRIBUTE* attributes, CK_ULONG count, bool findFormat = false);
// "\tMechanism used = %s".
void mechanismLine(const CK_MECHANISM* mechanism);
// The PSS (sign, verify) or OAEP (encrypt, decrypt) parameter lines.
void pssLines(const CK_MECHANISM* mechanism);
void oaepLines(const CK_MECHANISM* mechanism);
inline void emptyLine() { chipcore::core::Logger::parameterInfo(plog(), "%s", ""); }

inline CK_ULONG valueAt(const CK_ULONG* p) { return p ? *p : 0; }
// The longest secret an erasing buffer takes.
inline constexpr CK_ULONG kLongestSecret = 0xFFFFFFFFUL - 16;
// A pointer without a length, a length without a pointer, or a length no secret has
// (CK_UNAVAILABLE_INFORMATION): such a secret is refused, never taken as none given.
inline bool inconsistent(const void* p, CK_ULONG length) {
    return (p == nullptr) != (length == 0) || length > kLongestSecret;
}
// Copies a caller's secret into an erasing buffer; NULL and 0 give an empty one.
Secret secretOf(const void* p, CK_ULONG length);

// Runs the body (BEGIN line included) and answers any exception with its fatal line and
// CKR_GENERAL_ERROR.
template <class Body>
CK_RV guarded(Body&& body) noexcept {
    try {
        libraryLoad();
        if (Cryptoki::released()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (Cryptoki::threadless()) Cryptoki::getInstance().catchUp();
        return body();
    } catch (const std::exception& e) {
        chipcore::core::Logger::fatal(plog(), "Error: %s\r\n", e.what());
    } catch (...) {
        chipcore::core::Logger::fatal(plog(), "Unknown error\r\n");
    }
    return CKR_GENERAL_ERROR;
}

inline Cryptoki& engine() { return Cryptoki::getInstance(); }

// Runs the call and writes the END line with its result.
template <class Call>
CK_RV plain(const char* name, Call&& call) {
    const CK_RV rv = call();
    endLine(name, rv);
    return rv;
}

}  // namespace corvex::pkcs11::p11
