/*
 * Turns a slot description into the fixed label field of a CK_TOKEN_INFO. updateTokenLabel picks a
 * naming scheme from the label the token already carries, and copyLabel writes the finished text
 * back over it. In the general scheme, combinedLabel joins application and credential and shortens
 * them in stages, leaving out the later stages once the result fits. The limit is measured in
 * UTF-8 bytes, while the word replacements run on wide strings.
 */
#include "pkcs11/cryptokihelpers/TokenLabel.h"

#include <cstring>
#include <cwctype>

#include "chipcore/core/Conversions.h"

namespace corvex::pkcs11 {

namespace {

constexpr std::size_t kLabelBytes = 32;

std::size_t utf8Length(const std::wstring& text) { return chipcore::core::wstring_to_utf8(text).size(); }

// The longest prefix of at most n bytes that ends on a character boundary.
std::string cutUtf8(const std::string& text, std::size_t n) {
    if (text.size() <= n) return text;
    // text[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves left: "aé" is 61 C3 A9, and a cut at 2 moves to 1 and
    // leaves "a".
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void removeAll(std::wstring& text, const std::wstring& what) { chipcore::core::replace(text, what, L""); }

}  // namespace

void copyLabel(const std::string& text, CK_UTF8CHAR* field, std::size_t n) {
    std::memset(field, ' ', n);
    const std::string cut = cutUtf8(text, n);
    std::memcpy(field, cut.data(), cut.size());
}

std::string combinedLabel(const std::string& applicationName, const std::string& credentialLabel) {
    std::string trimmed = applicationName;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    // The texts are UTF-8 both ways.
    std::wstring name = chipcore::core::utf8_to_wstring(trimmed);
    std::wstring credential = chipcore::core::utf8_to_wstring(" (" + credentialLabel + ")");
    // Captures by reference, so each call measures the texts as shortened so far.
    auto fits = [&] { return utf8Length(name) + utf8Length(credential) <= kLabelBytes; };
    if (fits()) return chipcore::core::wstring_to_utf8(name + credential);

    chipcore::core::replace(name, L"Application", L"App.");
    if (!fits()) {
        chipcore::core::replace(credential, L"Biom\u00e9trie", L"Bio.");
        chipcore::core::replace(credential, L"Biometric", L"Bio.");
    }
    if (!fits()) {
        removeAll(name, L"de ");
        removeAll(name, L"d'");
        chipcore::core::replace(credential, L"empreintes digitales", L"empreintes dig.");
        removeAll(credential, L"de ");
        removeAll(credential, L"d'");
    }
    if (fits()) return chipcore::core::wstring_to_utf8(name + credential);

    const std::size_t credentialBytes = utf8Length(credential);
    // Lengths never go below 0: a credential part of 29 bytes or more leaves no room for the name.
    const std::size_t room = kLabelBytes > credentialBytes ? kLabelBytes - credentialBytes : 0;
    if (name.size() >= room) {
        // Three of the 32 bytes go to the dots. "Qualified Signature Service" with " (Signature
        // PIN)" (16 bytes) keeps 13 characters, and "Qualified Sig... (Signature PIN)" is exactly
        // 32 bytes.
        const std::size_t keep = credentialBytes < 29 ? 29 - credentialBytes : 0;
        return chipcore::core::wstring_to_utf8(name.substr(0, keep) + L"..." + credential);
    }
    return chipcore::core::wstring_to_utf8(name);
}

void updateTokenLabel(SlotToken* token, CK_ULONG virtualSlot, CK_TOKEN_INFO* info,
                      const FirstCertificateName& firstCertificateName) {
    if (token == nullptr || info == nullptr) return;
    // The field has no terminating zero, so its length is given explicitly. The scheme is chosen
    // from this text, which is overwritten below, so info must hold the token's own label on
    // entry.
    const std::string current(reinterpret_cast<const char*>(info->label), sizeof(info->label));
    const std::vector<slotDescription> descriptions = token->getSlotDescription();
    if (virtualSlot >= descriptions.size()) return;
    const slotDescription& slot = descriptions[virtualSlot];

    std::string label;
    if (current.find("Estonia eID") != std::string::npos) {
        if (slot.credentialLabel == "User PIN") label = "PIN1";
        if (slot.credentialLabel == "Signature PIN") label = "PIN2";
        const std::string commonName = firstCertificateName ? firstCertificateName() : std::string();
        if (!commonName.empty()) label += " (" + cutUtf8(commonName, 26) + ")";
    } else if (current.find("Rijkspas") != std::string::npos) {
        label = slot.applicationName;
    } else {
        label = combinedLabel(slot.applicationName, slot.credentialLabel);
    }
    copyLabel(label, info->label, sizeof(info->label));
}

}  // namespace corvex::pkcs11
