// Feeds outside bytes to the object classes: certificate values, EC
// parameters and points, object identifiers, PKCS#8 keys, unique identifier
// texts, dates, and whole templates through the builder, the checks and the
// call-trace rendering.
// The first byte chooses the road.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/PublicKeyValues.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/Names.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"

namespace objfuzz {

using namespace corvex::pkcs11;

// Runs the five consistency checks, the match and the format check with one template. The results
// are dropped, since a refusal is a normal outcome for such input; what counts is that the calls
// return without a crash.
inline void checkAll(Pkcs11Object& o, std::vector<CK_ATTRIBUTE>& t) {
    // An empty template goes in as a null pointer with count 0, as a PKCS#11 caller may pass it.
    CK_ATTRIBUTE* p = t.empty() ? nullptr : t.data();
    o.checkCreationConsistency(p, t.size(), Pkcs11Object::Regular);
    o.checkGenerationConsistency(p, t.size());
    o.checkCopyConsistency(p, t.size());
    o.checkModificationConsistency(p, t.size(), false);
    o.checkUnWrapConsistency(p, t.size());
    o.isAttributesMatch(p, t.size());
    for (const auto& a : t) Pkcs11Attribute::checkFormat(a);
}

// Records of (type index, length, value) cut from the bytes.
inline std::vector<CK_ATTRIBUTE> templateOf(const uint8_t* data, size_t size) {
    // The table has 28 entries and a type byte is taken modulo that, so 30 selects entry 2,
    // CKA_CERTIFICATE_TYPE. Adding or moving entries changes what already collected inputs mean.
    static const CK_ATTRIBUTE_TYPE types[] = {
        CKA_CLASS,        CKA_KEY_TYPE,        CKA_CERTIFICATE_TYPE, CKA_TOKEN,    CKA_PRIVATE,       CKA_VALUE,
        CKA_LABEL,        CKA_OBJECT_ID,       CKA_CHECK_VALUE,      CKA_VALUE_LEN, CKA_MODULUS,      CKA_PUBLIC_EXPONENT,
        CKA_PRIVATE_EXPONENT, CKA_PRIME_1,     CKA_PRIME_2,          CKA_EXPONENT_1, CKA_EXPONENT_2,  CKA_COEFFICIENT,
        CKA_EC_PARAMS,    CKA_EC_POINT,        CKA_SENSITIVE,        CKA_EXTRACTABLE, CKA_URL,        CKA_WRAP_TEMPLATE,
        CKA_ALWAYS_AUTHENTICATE, CKA_UNIQUE_ID, CKA_TRUSTED,         CKA_SUBJECT,
    };
    std::vector<CK_ATTRIBUTE> t;
    size_t i = 0;
    // A record needs its two header bytes; a single byte left at the end is ignored. For example,
    // 06 03 41 42 43 becomes CKA_LABEL with the value ABC.
    while (i + 2 <= size) {
        const CK_ATTRIBUTE_TYPE type = types[data[i] % (sizeof(types) / sizeof(types[0]))];
        size_t length = data[i + 1];
        i += 2;
        // The length is cut to what is left, so i never passes size and the subtraction cannot
        // wrap around.
        if (length > size - i) length = size - i;
        // Template values carry pointers: keep them empty.
        if (type == CKA_WRAP_TEMPLATE) length = 0;
        // The record points into the input and owns nothing, so the template is valid only as long
        // as those bytes are. It must not be given to cleanTemplate.
        t.push_back({type, length ? const_cast<uint8_t*>(data + i) : nullptr, length});
        i += length;
    }
    return t;
}

// Takes one input through one road. The empty input is turned away first because the road is read
// from data[0].
inline void feed(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t road = data[0] % 6;
    const std::vector<uint8_t> rest(data + 1, data + size);
    switch (road) {
        case 0: {
            X509CertificateObject cert;
            cert.addAttribute(CKA_VALUE, rest);
            // Both modes run on the same object, so the second starts from what the first left
            // behind.
            cert.computeAttributes(false);
            cert.computeAttributes(true);
            // The public key values, from the bytes as information and from the certificate's.
            chipcore::crypto::PublicKeyValues::ofInfo(rest);
            chipcore::crypto::PublicKeyValues::ofInfo(cert.getPublicKeyInfo());
            break;
        }
        case 1: {
            // The first byte gives the length of the parameters, cut to the bytes that follow it;
            // the remainder is the point. With 02 AA BB CC the parameters are AA BB and the point
            // is CC. The empty case needs its own branch in each line, since there is no length
            // byte to skip.
            const size_t n = rest.empty() ? 0 : std::min<size_t>(rest[0], rest.size() - 1);
            std::vector<uint8_t> params(rest.begin() + (rest.empty() ? 0 : 1), rest.begin() + (rest.empty() ? 0 : 1 + n));
            std::vector<uint8_t> point(rest.begin() + (rest.empty() ? 0 : 1 + n), rest.end());
            // These records point into params and point, so neither vector may be resized while
            // the template is in use.
            std::vector<CK_ATTRIBUTE> t = {{CKA_EC_PARAMS, params.data(), params.size()},
                                           {CKA_EC_POINT, point.data(), point.size()}};
            ECPublicKeyObject key;
            key.checkCreationConsistency(t.data(), t.size(), Pkcs11Object::Regular);
            key.setECPoint(point);
            key.addAttribute(CKA_EC_PARAMS, params);
            key.computeAttributes(true);
            ECPrivateKeyObject priv;
            priv.setECParams(params);
            priv.addAttribute(CKA_VALUE, point);
            priv.computeAttributes(false);
            // The encoding is built from unchecked parameters and an unchecked private value.
            priv.getPKCS8Encoded();
            break;
        }
        case 2: {
            DataObject d;
            d.addAttribute(CKA_OBJECT_ID, rest);
            d.computeAttributes(false);
            Pkcs11Attribute::checkFormat({CKA_OBJECT_ID, const_cast<uint8_t*>(rest.data()), rest.size()});
            break;
        }
        case 3: {
            RSAPrivateKeyObject rsa;
            // The same bytes go to both key classes, so each also meets keys of the other kind and
            // plain garbage.
            rsa.setPKCS8Encoded(rest);
            rsa.computeAttributes(false);
            ECPrivateKeyObject ec;
            ec.setPKCS8Encoded(rest);
            ec.computeAttributes(false);
            break;
        }
        case 4: {
            chipcore::datamodel::CardPath path;
            toPath(std::string(rest.begin(), rest.end()), path);
            // Writes out whatever toPath made of the text, including a path it left untouched.
            toUniqueID(3, path);
            toDate(rest);
            break;
        }
        default: {
            auto t = templateOf(rest.data(), rest.size());
            // The rendering runs before the builder, so it also sees templates from which no
            // object can be made.
            for (const auto& a : t) CKAValue(a);
            auto object = Pkcs11ObjectBuilder::create(t.empty() ? nullptr : t.data(), t.size());
            // The builder may refuse the template; the calls below need an object.
            if (!object) break;
            checkAll(*object, t);
            // The template that made the object serves again as the changes asked for in the copy.
            auto copy = Pkcs11ObjectBuilder::copy(object.get(), t.empty() ? nullptr : t.data(), t.size());
            auto list = object->getAttributes(false);
            // The values in the list have to be released by the caller, or every run would leak
            // them.
            cleanTemplate(list);
            break;
        }
    }
}

}  // namespace objfuzz
