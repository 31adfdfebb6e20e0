/*
 * Builds PIN rules from either an 11-byte card record or an XML document, and checks a candidate
 * PIN against them. The factories taking bytes end in initialize, those taking a path or text end
 * in fromFile, and both give null instead of a half-filled policy. mergeWith combines two
 * policies, and validatePin runs the checks whose flag is on, collecting one bit for each broken
 * rule.
 */
#include "manager/PinPolicy.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>

namespace corvex::manager {

namespace {

// A missing attribute and one that is not an integer both read as 0, which leaves a class count
// without a minimum and an Activate flag off.
int intAttribute(const tinyxml2::XMLElement* e, const char* name) {
    int v = 0;
    if (e->QueryIntAttribute(name, &v) != tinyxml2::XML_SUCCESS) return 0;
    return v;
}

}  // namespace

bool PinPolicy::initialize(const std::vector<unsigned char>& r) {
    if (r.size() < kRecordSize) return false;
    m_initialized = true;
    m_minLength = r[0];
    m_maxLength = r[1];
    m_pinTries = r[2];
    m_pukTries = r[3];
    m_alphaNumeric = r[4];
    m_alpha = r[5];
    m_numeric = r[6];
    m_special = r[7];
    m_lower = r[8];
    m_upper = r[9];
    // The three flags are only ever set here, so a second record read into the same policy cannot
    // switch off a check that the first one switched on.
    if (r[10] & 0x01) m_weak = true;
    if (r[0] || r[1]) m_range = true;
    // Bytes 4 to 9 are the class minimums, and one non-zero byte among them turns the pattern
    // check on. A record of 4, 8, 3, 3 and then zeros gives lengths 4 to 8, three tries each and
    // no pattern check.
    if (std::any_of(r.begin() + 4, r.begin() + 10, [](unsigned char b) { return b != 0; })) m_pattern = true;
    return true;
}

std::unique_ptr<PinPolicy> PinPolicy::getInstance(std::vector<unsigned char> record) {
    auto policy = std::make_unique<PinPolicy>();
    if (!policy->initialize(record)) return nullptr;
    return policy;
}

std::unique_ptr<PinPolicy> PinPolicy::getInstance(const unsigned char* record, std::size_t length) {
    if (record == nullptr) return nullptr;
    return getInstance(std::vector<unsigned char>(record, record + length));
}

std::unique_ptr<PinPolicy> PinPolicy::getInstance(const char* path) {
    if (path == nullptr) return nullptr;
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS) return nullptr;
    return fromFile(doc);
}

std::unique_ptr<PinPolicy> PinPolicy::fromText(const std::string& text) {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return nullptr;
    return fromFile(doc);
}

std::unique_ptr<PinPolicy> PinPolicy::fromFile(tinyxml2::XMLDocument& doc) {
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    const tinyxml2::XMLElement* conf = root ? root->FirstChildElement("Configuration") : nullptr;
    if (conf == nullptr) return nullptr;
    auto policy = std::make_unique<PinPolicy>();
    bool usable = false;
    // Strong alone does not make the file usable: without a Range or Masking element the result is
    // null.
    if (const auto* strong = conf->FirstChildElement("Strong"))
        policy->m_weak = intAttribute(strong, "Activate") > 0;
    if (const auto* range = conf->FirstChildElement("Range")) {
        // The limits are stored even when Activate is 0, and mergeWith compares them whatever the
        // flag says.
        policy->m_minLength = intAttribute(range, "Minimum");
        policy->m_maxLength = intAttribute(range, "Maximum");
        policy->m_range = intAttribute(range, "Activate") > 0;
        policy->m_initialized = usable = true;
    }
    if (const auto* m = conf->FirstChildElement("Masking")) {
        policy->m_alphaNumeric = intAttribute(m, "AlphaNumeric");
        policy->m_alpha = intAttribute(m, "Alphabetic");
        policy->m_numeric = intAttribute(m, "Numeric");
        policy->m_special = intAttribute(m, "Special");
        policy->m_lower = intAttribute(m, "Lowercase");
        policy->m_upper = intAttribute(m, "Uppercase");
        policy->m_pattern = intAttribute(m, "Activate") > 0;
        policy->m_initialized = usable = true;
    }
    if (!usable) return nullptr;
    return policy;
}

// Merging never lowers a minimum and never switches a check off. The try counters stay those of
// this policy.
void PinPolicy::mergeWith(const PinPolicy& o) {
    if (o.m_weak) m_weak = true;
    if (o.m_range) m_range = true;
    if (o.m_pattern) m_pattern = true;
    m_minLength = std::max(m_minLength, o.m_minLength);
    // The larger maximum wins, provided it exceeds the minimum just merged above, so that step
    // must come first. Lengths 4 to 8 merged with 6 to 12 give 6 to 12.
    if (o.m_maxLength > m_maxLength && o.m_maxLength > m_minLength) m_maxLength = o.m_maxLength;
    m_alpha = std::max(m_alpha, o.m_alpha);
    m_numeric = std::max(m_numeric, o.m_numeric);
    m_special = std::max(m_special, o.m_special);
    m_upper = std::max(m_upper, o.m_upper);
    m_lower = std::max(m_lower, o.m_lower);
    m_alphaNumeric = std::max(m_alphaNumeric, o.m_alphaNumeric);
}

bool PinPolicy::validatePin(const unsigned char* pin, std::uint64_t length, int& rules) const {
    rules = 0;
    if (!m_initialized) return true;
    if (m_weak && !isrule_weakPin(pin, length)) rules += WEAK;
    if (m_range && !isrule_rangePin(length)) rules += LENGTH;
    // The result is not needed here, because the failed bits are added to rules directly.
    if (m_pattern) isrule_charPattern(pin, length, rules);
    return rules == 0;
}

bool PinPolicy::isrule_rangePin(std::uint64_t length) const {
    const auto n = static_cast<std::int32_t>(length);
    return m_minLength <= n && n <= m_maxLength;
}

// True means the PIN passes. Only a PIN no longer than the minimum can fail, and only when all its
// bytes are equal: with a minimum of 4, 1111 fails, while 1112 and 11111 pass.
bool PinPolicy::isrule_weakPin(const unsigned char* pin, std::uint64_t length) const {
    if (static_cast<std::int32_t>(length) > m_minLength) return true;
    for (std::uint64_t i = 1; i < length; ++i)
        if (pin[i] != pin[i - 1]) return true;
    return false;
}

bool PinPolicy::isrule_charPattern(const unsigned char* pin, std::uint64_t length, int& rules) const {
    int alpha = 0, digits = 0, special = 0, upper = 0, lower = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        // The classification functions take unsigned char values: a plain char above 0x7F is
        // negative and undefined for them.
        const int c = pin[i];
        if (std::isalpha(c)) {
            ++alpha;
            if (std::isupper(c))
                ++upper;
            else if (std::islower(c))
                ++lower;
        } else if (std::isdigit(c)) {
            ++digits;
        } else if (!std::isspace(c)) {
            // White space counts for no class.
            ++special;
        }
    }
    int failed = 0;
    if (alpha < m_alpha) failed += ALPHA;
    if (digits < m_numeric) failed += NUMERIC;
    if (special < m_special) failed += SPECIAL;
    if (upper < m_upper) failed += UPPERCASE;
    if (lower < m_lower) failed += LOWERCASE;
    if (alpha + digits < m_alphaNumeric) failed += ALPHANUMERIC;
    // Each bit is added at most once and rules holds none of them yet when validatePin calls, so
    // the sum acts as a bitwise or. For ab12! with minimums of 3 letters and 1 uppercase, 4 + 128
    // = 132 is added.
    rules += failed;
    return failed == 0;
}

}  // namespace corvex::manager
