// A token's rules for a new PIN or PUK: a length range, minimum counts of character classes, a
// weak-PIN check, and the try counters a freshly initialised card receives. Built from the card's
// 11-byte policy record or from the policy file, and merged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

namespace corvex::manager {

class PinPolicy {
public:
    // The rule bits of validatePin.
    enum Rule {
        WEAK = 1,
        LENGTH = 2,
        ALPHA = 4,
        NUMERIC = 8,
        ALPHANUMERIC = 16,
        SPECIAL = 32,
        LOWERCASE = 64,
        UPPERCASE = 128,
    };
    static constexpr std::size_t kRecordSize = 11;

    PinPolicy() = default;
    virtual ~PinPolicy() = default;

    // Fills the policy from a card record; false (nothing changed) for a record under 11 bytes.
    bool initialize(const std::vector<unsigned char>& record);
    // A new policy from a record, null for one under 11 bytes.
    static std::unique_ptr<PinPolicy> getInstance(std::vector<unsigned char> record);
    static std::unique_ptr<PinPolicy> getInstance(const unsigned char* record, std::size_t length);
    // A new policy from the policy file, null when it cannot be used.
    static std::unique_ptr<PinPolicy> getInstance(const char* path);
    // The same from the file's text.
    static std::unique_ptr<PinPolicy> fromText(const std::string& text);
    // The same from the loaded document.
    static std::unique_ptr<PinPolicy> fromFile(tinyxml2::XMLDocument& doc);

    void mergeWith(const PinPolicy& other);
    bool validatePin(const unsigned char* pin, std::uint64_t length, int& rules) const;
    bool isrule_rangePin(std::uint64_t length) const;
    bool isrule_weakPin(const unsigned char* pin, std::uint64_t length) const;
    bool isrule_charPattern(const unsigned char* pin, std::uint64_t length, int& rules) const;

    int getMinPin() const { return m_minLength; }
    int getMaxPin() const { return m_maxLength; }
    unsigned getPINTryCounter() const { return m_pinTries; }
    unsigned getPUKTryCounter() const { return m_pukTries; }
    int getNbAlpha() const { return m_alpha; }
    int getNbNum() const { return m_numeric; }
    int getNbNonAlpha() const { return m_special; }
    int getNbUppercase() const { return m_upper; }
    int getNbLowercase() const { return m_lower; }
    int getNbAlphaNum() const { return m_alphaNumeric; }
    bool isWeak() const { return m_weak; }
    bool isInitialized() const { return m_initialized; }
    bool isRangeActive() const { return m_range; }
    bool isPatternActive() const { return m_pattern; }

private:
    int m_minLength = 0;
    int m_maxLength = 0;
    unsigned m_pinTries = 0;
    unsigned m_pukTries = 0;
    int m_alpha = 0;
    int m_numeric = 0;
    int m_special = 0;
    int m_upper = 0;
    int m_lower = 0;
    int m_alphaNumeric = 0;
    bool m_weak = false;
    bool m_range = false;
    bool m_pattern = false;
    bool m_initialized = false;
};

}  // namespace corvex::manager
