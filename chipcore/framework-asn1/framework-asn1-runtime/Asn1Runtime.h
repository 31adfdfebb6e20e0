// Small helpers shared by the generated ASN.1 classes and their callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "asn-incl.h"

namespace chipcore::asn1rt {

// Deepest nesting of constructed elements that a guarded decode accepts.
constexpr std::size_t kMaxBerDepth = 64;

// Reads the next tag of a SEQUENCE's content. When a definite-length content is
// used up it reads nothing and returns EOC_TAG_ID, which matches no component,
// so the caller reports the missing component by name instead of reading the
// tag of whatever follows the SEQUENCE.
inline SNACC::AsnTag nextTag(const SNACC::AsnBuf& b, SNACC::AsnLen& bytesDecoded, SNACC::AsnLen elmtLen) {
    if (elmtLen != INDEFINITE_LEN && bytesDecoded >= elmtLen) {
        return EOC_TAG_ID;
    }
    return SNACC::BDecTag(b, bytesDecoded);
}

// Decoders for the content of a BIT STRING and of a narrow character string
// (UTCTime, GeneralizedTime, PrintableString, ...) in either form. The
// runtime's own decoders lose the bits of a constructed BIT STRING and miscount
// constructed strings; the generated decoders call these instead. Segments may
// nest and may have indefinite lengths; a BIT STRING's segments are BIT
// STRINGs of which only the last may have unused bits, a string's segments are
// OCTET STRINGs or primitive elements of the string's own type.
// The primitive BIT STRING's unused-bits octet is checked too: the runtime
// takes any value there and then claims more bits than it holds.
void decodeBits(SNACC::AsnBits& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                SNACC::AsnLen& bytesDecoded);
void decodeString(SNACC::AsnString& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                  SNACC::AsnLen& bytesDecoded);

// The same for an OCTET STRING (the runtime fails on nested constructed
// segments) and for the wide strings BMPString, UniversalString and
// UTF8String: the segments (OCTET STRINGs or primitive elements of the
// string's own type) are joined, then read as one primitive content. The
// runtime's own joiner of wide strings reads past the element and leaks.
void decodeOcts(SNACC::AsnOcts& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                SNACC::AsnLen& bytesDecoded);
void decodeWideString(SNACC::WideAsnString& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag,
                      SNACC::AsnLen elmtLen, SNACC::AsnLen& bytesDecoded);

// Content octets of a narrow string as they stand, also characters outside
// the type's alphabet (which the runtime's encoder refuses; checkConstraints
// reports them).
SNACC::AsnLen encodeString(const SNACC::AsnString& value, SNACC::AsnBuf& b);

// Decodes the element at the read position into an open field. What the
// field held before is released first. With a type set (SetTypeByOid /
// SetTypeByInt) the element is decoded as that type; without one the field
// keeps the element's complete octets, nested indefinite lengths included
// (the runtime stops at the first end-of-contents).
void decodeAny(SNACC::AsnAny& value, const SNACC::AsnBuf& b, SNACC::AsnLen& bytesDecoded);
// The same for an element whose tag and length the caller has read;
// bytesDecoded counts the content octets only.
void decodeAnyContent(SNACC::AsnAny& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                      SNACC::AsnLen& bytesDecoded);

namespace detail {

// Whether T decodes with Base's BDec (declares none of its own, so its tag is Base's).
template <class T, class Base>
constexpr bool decodesAs() {
    if constexpr (std::is_base_of_v<Base, T>) {
        return std::is_same_v<decltype(&T::BDec), void (Base::*)(const SNACC::AsnBuf&, SNACC::AsnLen&)>;
    } else {
        return false;
    }
}

[[noreturn]] void throwElementTag(const char* type, SNACC::AsnTag tag);

}  // namespace detail

// Decodes one element of a list (tag, length, content) into value: an open
// field, a BIT STRING, OCTET STRING or string type through the decoders
// above, any other type (and a type with a tag of its own) with its BDec.
template <class T>
void decodeElement(T& value, const SNACC::AsnBuf& b, SNACC::AsnLen& bytesDecoded) {
    if constexpr (std::is_base_of_v<SNACC::AsnAny, T>) {
        decodeAny(value, b, bytesDecoded);
    } else if constexpr (detail::decodesAs<T, SNACC::AsnBits>() || detail::decodesAs<T, SNACC::AsnOcts>() ||
                         detail::decodesAs<T, SNACC::AsnString>() ||
                         detail::decodesAs<T, SNACC::WideAsnString>()) {
        SNACC::BER_UNIV_CODE code;
        if constexpr (std::is_base_of_v<SNACC::AsnBits, T>) {
            code = SNACC::BITSTRING_TAG_CODE;
        } else if constexpr (std::is_base_of_v<SNACC::AsnOcts, T>) {
            code = SNACC::OCTETSTRING_TAG_CODE;
        } else {
            code = value.tagCode();
        }
        const SNACC::AsnTag tag = SNACC::BDecTag(b, bytesDecoded);
        if (tag != MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, code) && tag != MAKE_TAG_ID(SNACC::UNIV, SNACC::CONS, code))
            detail::throwElementTag(value.typeName(), tag);
        const SNACC::AsnLen len = SNACC::BDecLen(b, bytesDecoded);
        if constexpr (std::is_base_of_v<SNACC::AsnBits, T>) {
            decodeBits(value, b, tag, len, bytesDecoded);
        } else if constexpr (std::is_base_of_v<SNACC::AsnOcts, T>) {
            decodeOcts(value, b, tag, len, bytesDecoded);
        } else if constexpr (std::is_base_of_v<SNACC::AsnString, T>) {
            decodeString(value, b, tag, len, bytesDecoded);
        } else {
            decodeWideString(value, b, tag, len, bytesDecoded);
        }
    } else {
        value.BDec(b, bytesDecoded);
    }
}

// The content of a SEQUENCE OF or SET OF: elements appended until the
// definite length is used up or the end-of-contents comes (and is read).
template <class List>
void decodeList(List& list, const SNACC::AsnBuf& b, SNACC::AsnLen elmtLen, SNACC::AsnLen& bytesDecoded) {
    SNACC::AsnLen consumed = 0;
    while (elmtLen == INDEFINITE_LEN || consumed < elmtLen) {
        if (elmtLen == INDEFINITE_LEN && static_cast<unsigned char>(b.PeekByte()) == 0) {
            SNACC::BDecEoc(b, consumed);
            break;
        }
        decodeElement(*list.append(), b, consumed);
    }
    bytesDecoded += consumed;
}

// Decodes the content of an INTEGER and keeps it in minimal two's complement
// (redundant leading 00 or FF octets of a non-DER input dropped), the form in
// which the runtime stores the values it is given.
void decodeInteger(SNACC::AsnInt& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                   SNACC::AsnLen& bytesDecoded);

// Reads the elements after the known fields of an extensible SEQUENCE into
// extension, each kept whole, until the content ends (definite length) or an
// end-of-contents comes (indefinite length; the end-of-contents is read).
// consumed counts the SEQUENCE's content octets.
void decodeExtensions(const SNACC::AsnBuf& b, SNACC::AsnExtension& extension, SNACC::AsnLen elmtLen,
                      SNACC::AsnLen& consumed);

// Checks the BER structure of the element at the start of data: tags of at
// most four octets, lengths that fit inside the enclosing element and the
// buffer, no indefinite length on a primitive element, end-of-contents only
// where an indefinite length ends, nesting at most maxDepth deep, and object
// identifiers (universal tags 6 and 13) whose last octet ends a sub-identifier. Returns the
// number of octets of that element; throws SNACC::SnaccException (DECODE_ERROR)
// naming the first fault.
std::size_t checkBer(std::span<const std::uint8_t> data, std::size_t maxDepth = kMaxBerDepth);

// Throws the runtime's decode error for a failure that did not come as a
// SNACC::SnaccException.
[[noreturn]] void throwDecodeError(const char* what);
// Throws DECODE_ERROR for a decode that used decoded of the length octets of
// the element it was given.
[[noreturn]] void throwLengthMismatch(std::size_t decoded, std::size_t length);

// Decodes one element of untrusted bytes into value: checks the structure
// first, then decodes it as decodeElement does (value.BDec for a generated type). Every failure reaches the caller as a
// SNACC::SnaccException: the generated code's and the runtime's own pass
// unchanged, any other exception (std::bad_alloc, ...) becomes DECODE_ERROR.
// Returns the number of octets decoded.
template <class T>
SNACC::AsnLen safeBDec(T& value, std::span<const std::uint8_t> data) {
    // The decoder sees only the checked element, so no read can reach octets
    // after it.
    const std::size_t length = checkBer(data);
    try {
        SNACC::AsnBuf buf(reinterpret_cast<const char*>(data.data()), length);
        SNACC::AsnLen decoded = 0;
        decodeElement(value, buf, decoded);
        // A decoder that stopped early or counted wrong has mis-read the element.
        if (decoded != length) throwLengthMismatch(decoded, length);
        return decoded;
    } catch (const SNACC::SnaccException&) {
        throw;
    } catch (const std::exception& e) {
        throwDecodeError(e.what());
    } catch (...) {
        throwDecodeError("unknown failure");
    }
}

template <class T>
SNACC::AsnLen safeBDec(T& value, const void* data, std::size_t len) {
    return safeBDec(value, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), len));
}

// Deletes the runtime's tables of open-field types. Their entries are objects of the generated
// modules: a library that holds the modules and can be unloaded calls this before it goes, or
// the runtime's own exit-time clean-up would run their destructors in unmapped code.
void releaseAnyTables();

}  // namespace chipcore::asn1rt
