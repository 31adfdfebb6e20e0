#include "chipcore/iso7816/records/Fci.h"

#include "chipcore/iso7816/tlv/DataElementBuilder.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::iso7816 {

namespace {

std::unique_ptr<core::IntBuffer<uint8_t>> toBuffer(std::unique_ptr<OctetString> value) {
    if (!value) return nullptr;
    return std::make_unique<core::IntBuffer<uint8_t>>(
        std::move(static_cast<core::IntBuffer<uint8_t>&>(*value)));
}

std::unique_ptr<OctetString> copyOf(const std::unique_ptr<OctetString>& value) {
    return value ? std::make_unique<OctetString>(*value) : nullptr;
}

}  // namespace

Fci::Fci(std::unique_ptr<OctetString>&& aid, std::unique_ptr<OctetString>&& label,
         std::unique_ptr<core::IntBuffer<uint8_t>>&& algorithms)
    : aid(std::move(aid)), label(std::move(label)), algorithms(std::move(algorithms)) {}

std::unique_ptr<Fci> Fci::fromEncoded(core::IntBuffer<uint8_t>&& bytes) {
    const core::IntBuffer<uint8_t> input(std::move(bytes));
    TemplateBuilder fci;
    fci.topLevelTag(BerTag(0x61))
        .mandatoryChild(BerTag(0x4F), makeOctetString)
        .optionnalChild(BerTag(0x79), makeOctetString)
        .optionnalChild(BerTag(0x50), makeOctetString)
        .optionnalChild(BerTag(0x5F50), makeOctetString)
        .optionnalChild(BerTag(0x61), makeOctetString)
        .optionnalChild(BerTag(0xAC), makeOctetString)
        .optionnalChild(BerTag(0x7F66), makeOctetString);
    if (!fci.acceptEncoded(input.ptr(), input.size())) return nullptr;

    std::unique_ptr<OctetString> aid = fci.moveOctetStringElement(BerTag(0x4F));
    std::unique_ptr<OctetString> label = fci.moveOctetStringElement(BerTag(0x50));
    std::unique_ptr<OctetString> algorithms = fci.moveOctetStringElement(BerTag(0xAC));
    std::unique_ptr<OctetString> nested = fci.moveOctetStringElement(BerTag(0x61));
    if (!algorithms && nested && !nested->empty()) {
        const core::IntBuffer<uint8_t> wrapped =
            ImplicitOctetString(BerTag(0x61), std::move(*nested)).encoded();
        TemplateBuilder inner;
        inner.topLevelTag(BerTag(0x61))
            .mandatoryChild(BerTag(0x79), makeOctetString)
            .mandatoryChild(BerTag(0xAC), makeOctetString);
        inner.acceptEncoded(wrapped.ptr(), wrapped.size());  // what it collected counts, complete or not
        algorithms = inner.moveOctetStringElement(BerTag(0xAC));
    }
    return std::make_unique<Fci>(std::move(aid), std::move(label), toBuffer(std::move(algorithms)));
}

std::unique_ptr<OctetString> Fci::getAid() const {
    return copyOf(aid);
}

std::unique_ptr<OctetString> Fci::getLabel() const {
    return copyOf(label);
}

unsigned char Fci::getCipherSuite() {
    for (uint8_t identifier : getAlgorithms())
        if (isCipherSuite(identifier)) return identifier;
    return 0;
}

std::vector<uint8_t> Fci::getAlgorithms() const {
    std::vector<uint8_t> out;
    if (!algorithms || algorithms->empty()) return out;
    DataElementBuilder children;
    if (!children.acceptEncoded(algorithms->ptr(), algorithms->size())) return out;
    for (const auto& [tag, element] : children.getElementList()) {
        if (!(tag == BerTag(0x80))) continue;
        const auto* value = dynamic_cast<const OctetString*>(element.get());
        if (value && !value->empty()) out.push_back(*value->ptr());
    }
    return out;
}

Fcp::Fcp(unsigned short size, unsigned short sizeWithStructure, unsigned char descriptor,
         unsigned short fileId)
    : size(size), sizeWithStructure(sizeWithStructure), descriptor(descriptor), fileId(fileId) {}

std::unique_ptr<Fcp> Fcp::fromEncoded(core::IntBuffer<uint8_t>&& bytes) {
    const core::IntBuffer<uint8_t> input(std::move(bytes));
    TemplateBuilder fcp;
    fcp.topLevelTag(BerTag(0x62))
        .optionnalChild(BerTag(0x80), makeShortElement)
        .optionnalChild(BerTag(0x81), makeShortElement)
        .optionnalChild(BerTag(0x82), makeByteElement)
        .optionnalChild(BerTag(0x83), makeShortElement);
    for (int tag : {0x84, 0x88, 0x8A, 0xA1, 0xA5, 0x85, 0x86})
        fcp.optionnalChild(BerTag(tag), makeOctetString);
    if (!fcp.acceptEncoded(input.ptr(), input.size())) return nullptr;
    const unsigned short size = fcp.moveShortValue(BerTag(0x80), 0);
    const unsigned short withStructure = fcp.moveShortValue(BerTag(0x81), 0);
    const unsigned char descriptor = fcp.moveByteValue(BerTag(0x82), 0);
    const unsigned short fileId = fcp.moveShortValue(BerTag(0x83), 0);
    return std::make_unique<Fcp>(size, withStructure, descriptor, fileId);
}

}  // namespace chipcore::iso7816
