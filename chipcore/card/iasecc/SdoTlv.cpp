#include "chipcore/card/iasecc/SdoTlv.h"

#include <cstring>

#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::ias::sdotlv {

std::size_t lengthSize(std::size_t n) {
    return iso7816::BerLength(n).encodedSize();
}

std::size_t writeLength(uint8_t* out, std::size_t n) {
    return iso7816::BerLength(n).encoded(out);
}

std::size_t writeTlv(uint8_t* out, std::initializer_list<uint8_t> tag, const uint8_t* value, std::size_t n) {
    std::size_t at = 0;
    for (uint8_t t : tag) out[at++] = t;
    at += writeLength(out + at, n);
    if (n) std::memcpy(out + at, value, n);
    return at + n;
}

Buffer tlv(std::initializer_list<uint8_t> tag, const uint8_t* value, std::size_t n) {
    Buffer out(tlvSize(tag.size(), n));
    writeTlv(out.ptr(), tag, value, n);
    return out;
}

void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> tag, const uint8_t* value,
            std::size_t n) {
    const std::size_t at = out.size();
    out.resize(at + tlvSize(tag.size(), n));
    writeTlv(out.data() + at, tag, value, n);
}

namespace {

std::optional<Children> collect(iso7816::TemplateBuilder& reader, std::initializer_list<Child> children) {
    Children out;
    for (const Child& c : children) {
        std::unique_ptr<iso7816::OctetString> value = reader.moveOctetStringElement(iso7816::BerTag(c.tag));
        if (value) out.emplace(c.tag, Buffer(std::move(static_cast<Buffer&>(*value))));
    }
    return out;
}

void declare(iso7816::TemplateBuilder& reader, std::initializer_list<Child> children) {
    for (const Child& c : children) {
        if (c.mandatory)
            reader.mandatoryChild(iso7816::BerTag(c.tag), iso7816::makeOctetString);
        else
            reader.optionnalChild(iso7816::BerTag(c.tag), iso7816::makeOctetString);
    }
}

}  // namespace

std::optional<Children> readChildren(const uint8_t* p, std::size_t n, std::initializer_list<Child> children) {
    iso7816::TemplateBuilder reader;
    declare(reader, children);
    if (!reader.acceptEncodedValue(p, n)) return std::nullopt;
    return collect(reader, children);
}

std::optional<Children> readTemplate(int topTag, const uint8_t* p, std::size_t n,
                                     std::initializer_list<Child> children) {
    if (p == nullptr || n == 0) return std::nullopt;
    // The outer length must cover the rest of the input exactly.
    const std::size_t t = iso7816::BerTag::encodedSize(p, n);
    if (t == 0 || t >= n) return std::nullopt;
    const std::size_t l = iso7816::BerLength::encodedSize(p + t, n - t);
    if (l == 0 || iso7816::BerLength(p + t, l).value != n - t - l) return std::nullopt;
    iso7816::TemplateBuilder reader;
    reader.topLevelTag(iso7816::BerTag(topTag));
    declare(reader, children);
    if (!reader.acceptEncoded(p, n)) return std::nullopt;
    return collect(reader, children);
}

}  // namespace chipcore::ias::sdotlv
