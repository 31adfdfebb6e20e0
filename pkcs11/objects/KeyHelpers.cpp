/*
 * Turns a DER object identifier into dotted text, that text into a named curve, and public key DER
 * into a key identifier.
 */
#include "pkcs11/objects/KeyHelpers.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"

namespace corvex::pkcs11 {

std::string oidText(const std::vector<uint8_t>& der) {
    // The shortest identifier is three bytes: tag, length and one content byte.
    if (der.size() < 3 || der[0] != 0x06) return {};
    // A short one is read here: OpenSSL's decoder looks it up in its name tables, whose first
    // look-up loads OpenSSL's configuration.
    if (der[1] < 0x80 && der.size() == 2u + der[1]) {
        std::string text = chipcore::openssl::asn1::objectIdentifierText(der.data() + 2, der[1]);
        if (!text.empty()) return text;
    }
    const unsigned char* p = der.data();
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
    std::string text;
    // Bytes left over after the identifier make the whole input invalid.
    if (object && p == der.data() + der.size()) {
        char buffer[128];
        const int n = OBJ_obj2txt(buffer, sizeof(buffer), object, 1);
        // OBJ_obj2txt returns the full text length even when it had to cut the text, so 128 or
        // more is refused.
        if (n > 0 && static_cast<size_t>(n) < sizeof(buffer)) text.assign(buffer, static_cast<size_t>(n));
    }
    ASN1_OBJECT_free(object);
    // A failed decode leaves entries in the thread's error queue, which a later OpenSSL caller
    // could take for its own.
    ERR_clear_error();
    return text;
}

std::optional<chipcore::crypto::NamedCurve> curveOf(const std::vector<uint8_t>& ecParams) {
    const std::string text = oidText(ecParams);
    if (text.empty()) return std::nullopt;
    return chipcore::crypto::CurveDB::lookup(text);
}

std::vector<uint8_t> keyIdOf(const chipcore::core::IntBuffer<uint8_t>& spki) {
    return chipcore::crypto::Hash::SHA1(spki.data());
}

}  // namespace corvex::pkcs11
