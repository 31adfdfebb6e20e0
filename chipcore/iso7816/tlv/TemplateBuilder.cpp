/*
 * Checks a constructed template against a list of child rules and hands out the factory that fits
 * each child. The rules are declared first through the chained setters; acceptEncoded then checks
 * the outer tag and passes the rest to acceptEncodedValue, which runs the base parser and checks
 * the minimum counts. The counts live in the rules, so one builder can parse repeatedly but not
 * two inputs at once.
 */
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

#include "chipcore/iso7816/tlv/DataObject.h"

namespace chipcore::iso7816 {

TemplateBuilder& TemplateBuilder::topLevelTag(const BerTag& tag) {
    m_topLevelTag = std::make_unique<BerTag>(tag);
    return *this;
}

TemplateBuilder& TemplateBuilder::mandatoryChild(const BerTag& tag, ElementFactory factory) {
    return countedChild(tag, 1, 1, factory);
}

TemplateBuilder& TemplateBuilder::optionnalChild(const BerTag& tag, ElementFactory factory) {
    return countedChild(tag, 0, 1, factory);
}

TemplateBuilder& TemplateBuilder::countedChild(const BerTag& tag, int minCount, int maxCount,
                                               ElementFactory factory) {
    m_rules.push_back(ChildRule{tag, minCount, maxCount, 0, factory});
    return *this;
}

// A successful lookup uses up one occurrence, so it is not a neutral query. With two optional
// rules for one tag, the first serves the first occurrence and the second the next.
ElementFactory TemplateBuilder::getFactoryMethod(const BerTag& tag) {
    for (ChildRule& rule : m_rules) {
        if (rule.tag == tag && rule.maxCount != 0 && rule.seen < rule.maxCount) {
            ++rule.seen;
            return rule.factory;
        }
    }
    return nullptr;
}

bool TemplateBuilder::checkTopLevelTag(const BerTag& tag) {
    return !m_topLevelTag || *m_topLevelTag == tag;
}

bool TemplateBuilder::acceptEncoded(const unsigned char* p, std::size_t n) {
    const std::size_t t = BerTag::encodedSize(p, n);
    if (t == 0) return false;
    const BerTag tag(p, t);
    if (!checkTopLevelTag(tag)) return false;
    const unsigned char* v = DataObject::unwrapTag(tag, p, n);
    if (v == nullptr) return false;
    return acceptEncodedValue(v, static_cast<std::size_t>(p + n - v));
}

bool TemplateBuilder::acceptEncodedValue(const unsigned char* p, std::size_t n) {
    // Counts left by an earlier parse would otherwise use up the maximums.
    for (ChildRule& rule : m_rules) rule.seen = 0;
    // An empty value skips the base parser, so the minimum counts alone decide whether it is
    // accepted.
    if (n > 0 && !DataElementBuilder::acceptEncoded(p, n)) return false;
    for (const ChildRule& rule : m_rules) {
        if (rule.minCount != 0 && rule.seen < rule.minCount) return false;
    }
    return true;
}

}  // namespace chipcore::iso7816
