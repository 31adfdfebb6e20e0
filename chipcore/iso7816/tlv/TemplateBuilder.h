// Parses a constructed template: a declared top-level tag and declared children, each allowed a
// number of times and turned into an element by its factory.
#pragma once

#include "chipcore/iso7816/tlv/DataElementBuilder.h"

namespace chipcore::iso7816 {

class TemplateBuilder : public DataElementBuilder {
public:
    struct ChildRule {
        BerTag tag;
        int32_t minCount;
        int32_t maxCount;
        int32_t seen;
        ElementFactory factory;
    };

    TemplateBuilder() = default;

    TemplateBuilder& topLevelTag(const BerTag& tag);
    TemplateBuilder& mandatoryChild(const BerTag& tag, ElementFactory factory);
    TemplateBuilder& optionnalChild(const BerTag& tag, ElementFactory factory);
    TemplateBuilder& countedChild(const BerTag& tag, int minCount, int maxCount, ElementFactory factory);

    // The first declared rule for the tag that still allows an occurrence; null otherwise.
    ElementFactory getFactoryMethod(const BerTag& tag) override;
    // The whole template. The outer length is read but not used: the children run to the end of
    // the input.
    bool acceptEncoded(const unsigned char* p, std::size_t n) override;
    // The children only.
    virtual bool acceptEncodedValue(const unsigned char* p, std::size_t n);
    virtual bool checkTopLevelTag(const BerTag& tag);

protected:
    std::unique_ptr<BerTag> m_topLevelTag;
    std::list<ChildRule> m_rules;
};

}  // namespace chipcore::iso7816
