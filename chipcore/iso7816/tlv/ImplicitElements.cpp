// Decoders of the primitive data objects.
#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/ImplicitByteElement.h"
#include "chipcore/iso7816/tlv/ImplicitNullElement.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"
#include "chipcore/iso7816/tlv/ImplicitShortElement.h"

namespace chipcore::iso7816 {

namespace {

// Points into the caller's buffer without copying, so it is usable only while that buffer lives. A
// null tag marks a failed parse.
struct Tlv {
    std::unique_ptr<BerTag> tag;
    const unsigned char* lengthField = nullptr;
    const unsigned char* value = nullptr;
    std::size_t length = 0;
};

// Tag, length field and value covering the n bytes exactly.
Tlv exactTlv(const unsigned char* p, std::size_t n) {
    Tlv r;
    std::unique_ptr<BerTag> tag = DataObject::checkStructure(p, n);
    if (!tag) return r;
    const std::size_t t = tag->encodedSize();
    // Only the n - t bytes after the tag are offered to the length parser. For 53 02 AB CD, t and
    // l are both 1, so value points at AB and length is 2.
    const std::size_t l = BerLength::encodedSize(p + t, n - t);
    r.lengthField = p + t;
    r.value = p + t + l;
    r.length = BerLength(p + t, l).value;
    r.tag = std::move(tag);
    return r;
}

}  // namespace

std::unique_ptr<ImplicitByteElement> ImplicitByteElement::fromEncoded(const unsigned char* p, std::size_t n) {
    Tlv tlv = exactTlv(p, n);
    // Compares the raw first length byte, not the decoded length, so the longer coding 81 01 is
    // refused although it also means one byte.
    if (!tlv.tag || tlv.lengthField[0] != 0x01) return nullptr;
    return std::make_unique<ImplicitByteElement>(*tlv.tag, tlv.value[0]);
}

std::unique_ptr<ImplicitShortElement> ImplicitShortElement::fromEncoded(const unsigned char* p,
                                                                        std::size_t n) {
    Tlv tlv = exactTlv(p, n);
    if (!tlv.tag || tlv.lengthField[0] != 0x02) return nullptr;
    // Most significant byte first: 12 34 gives 0x1234.
    return std::make_unique<ImplicitShortElement>(*tlv.tag, (tlv.value[0] << 8) | tlv.value[1]);
}

std::unique_ptr<ImplicitOctetString> ImplicitOctetString::fromEncoded(const unsigned char* p, std::size_t n) {
    Tlv tlv = exactTlv(p, n);
    if (!tlv.tag) return nullptr;
    return std::make_unique<ImplicitOctetString>(*tlv.tag, tlv.value, tlv.length);
}

std::unique_ptr<ImplicitNullElement> ImplicitNullElement::fromEncoded(const unsigned char* p, std::size_t n) {
    Tlv tlv = exactTlv(p, n);
    // Here the decoded length counts, so the rule does not depend on how a zero length is coded.
    if (!tlv.tag || tlv.length != 0) return nullptr;
    return std::make_unique<ImplicitNullElement>(*tlv.tag);
}

}  // namespace chipcore::iso7816
