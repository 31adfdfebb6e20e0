// Runs every BER-TLV and template decoder over one input, and checks what they promise about the
// elements they return. Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chipcore/iso7816/commands/ReferenceDataQualifier.h"
#include "chipcore/iso7816/tlv/AppletVersionElement.h"
#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/CertificateSignerElement.h"
#include "chipcore/iso7816/tlv/DiscretionaryDo.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplate.h"
#include "chipcore/iso7816/tlv/ImplicitByteElement.h"
#include "chipcore/iso7816/tlv/ImplicitNullElement.h"
#include "chipcore/iso7816/tlv/ImplicitShortElement.h"
#include "chipcore/iso7816/tlv/Sfi.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace tlvfuzz {

using namespace chipcore::iso7816;

// Aborts instead of using assert, so a broken promise also stops builds with NDEBUG set; libFuzzer
// reports the abort as a crash, and the replay test's whole process ends.
inline void check(bool ok) {
    if (!ok) std::abort();
}

// Every element decoded from a complete TLV encodes back to the same bytes when the input used the
// shortest length form.
inline bool shortestLength(const uint8_t* p, std::size_t n) {
    // The caller must have had the structure accepted first, because neither a tag size nor a
    // length size of 0 is handled here.
    const std::size_t t = BerTag::encodedSize(p, n);
    const std::size_t l = BerLength::encodedSize(p + t, n - t);
    return l == BerLength::encodedSize(static_cast<std::size_t>(BerLength(p + t, l).value));
}

inline void parseAll(const uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<uint8_t> copy(data, data + size);
    // data() of an empty vector may or may not be null; this makes an empty input reach the
    // decoders as a null pointer with size 0 every time.
    const uint8_t* p = copy.empty() ? nullptr : copy.data();
    const std::size_t n = copy.size();

    const std::size_t t = BerTag::encodedSize(p, n);
    check(t <= 3 && t <= n);
    if (t) {
        // Encoding again may shorten the tag but must not lengthen it.
        if (std::unique_ptr<BerTag> tag = BerTag::fromEncoded(p, t)) check(tag->encodedSize() <= t);
        BerTag::ExpandedTag e = BerTag::expanded(p, t);
        // A size of 0 means the tag was refused after being measured, as happens for 00, so there
        // is no value to compare.
        check(e.size == 0 || BerTag::berValue(e) == BerTag(p, t).berValue());
        BerLength::fromEncoded(p + t, BerLength::encodedSize(p + t, n - t));
    }
    // Width 4 is one more than the buffer holds; the result must still be at most 3.
    for (std::size_t w = 0; w <= 4; ++w) {
        uint8_t out[3];
        if (t) check(BerTag(p, t).encoded(out, w) <= 3);
    }
    std::size_t tags = 0;
    for (const BerTag& tag : BerTag::fromEncodedSequence(p, n)) tags += tag.encodedSize();
    check(tags <= n);

    // Both decoders must agree on the whole input: either both accept it or both refuse it.
    if (std::unique_ptr<BerTag> tag = DataObject::checkStructure(p, n)) {
        std::unique_ptr<ImplicitOctetString> o = ImplicitOctetString::fromEncoded(p, n);
        check(o != nullptr);
        // With 53 81 01 AA the length field takes two bytes although 1 fits in one, so the bytes
        // are not compared; 53 01 AA must come back unchanged.
        if (shortestLength(p, n)) {
            chipcore::core::IntBuffer<uint8_t> again = o->encoded();
            check(again.size() == n && std::memcmp(again.ptr(), p, n) == 0);
        }
    } else {
        check(ImplicitOctetString::fromEncoded(p, n) == nullptr);
    }
    ImplicitByteElement::fromEncoded(p, n);
    ImplicitShortElement::fromEncoded(p, n);
    ImplicitNullElement::fromEncoded(p, n);
    // A tag and a length come before the value, so it starts after p; for 53 00 the empty value
    // starts exactly at p + n, which is allowed.
    if (const uint8_t* v = DataObject::unwrapTag(BerTag(0x53), p, n)) check(v > p && v <= p + n);
    if (std::unique_ptr<DiscretionaryDo> d = DiscretionaryDo::fromEncoded(p, n))
        check(d->getValue().size() < n);

    // No child is declared here, and the elements kept must not encode to more bytes than came in.
    DataElementBuilder run;
    run.acceptEncoded(p, n);
    std::size_t values = 0;
    for (auto& [tag, element] : run.getElementList()) values += element->encodedSize();
    check(values <= n);

    TemplateBuilder nested;
    nested.countedChild(BerTag(0x80), 0, 3, makeByteElement)
        .optionnalChild(BerTag(0x81), makeShortElement)
        .optionnalChild(BerTag(0x82), makeLongElement)
        .countedChild(BerTag(0xA0), 0, 4, makeImplicitOctetString)
        .optionnalChild(BerTag(0xA1), makeImplicitByteElement)
        .optionnalChild(BerTag(0xA2), makeImplicitShortElement)
        .optionnalChild(BerTag(0xA3), makeImplicitNullElement)
        .mandatoryChild(BerTag(0x5F2E), makeOctetString);
    nested.acceptEncoded(p, n);
    // These run whether or not the template was complete, with 0 or an empty string passed as the
    // second argument.
    nested.moveByteValue(BerTag(0x80), 0);
    nested.moveShortValue(BerTag(0x81), 0);
    nested.moveOctetStringValue(BerTag(0x5F2E), {});
    TemplateBuilder anyChildren;
    anyChildren.acceptEncodedValue(p, n);

    if (std::unique_ptr<DynamicAuthenticationTemplate> dat =
            DynamicAuthenticationTemplate::fromEncoded(p, n)) {
        chipcore::core::IntBuffer<uint8_t> encoded = dat->encoded();
        // The first encoding, not the input, is the reference, since the input may use longer
        // length forms; decoding and encoding it once more must change nothing.
        std::unique_ptr<DynamicAuthenticationTemplate> again =
            DynamicAuthenticationTemplate::fromEncoded(encoded);
        check(again != nullptr && again->encoded() == encoded);
        dat->isChallenge();
        dat->getResponse(true);
    }
    // The results are dropped: these last decoders are run only so that a crash or a bad read
    // shows up.
    CertificateSignerElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(p, n));
    AppletVersionElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>(p, n));
    Sfi::fromEncoded(p, n);
    ReferenceDataQualifier::fromEncoded(p, n);
}

}  // namespace tlvfuzz
