#include "chipcore/i10n/LocalizationManager.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <vector>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/i10n/BuiltinTexts.h"

namespace chipcore::i10n {

namespace {

// Case mapping of keys and language names: ASCII letters only, whatever the
// locale of the process.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string asciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// One wide character per code point; invalid UTF-8 throws std::range_error.
std::wstring utf8ToCodePoints(const std::string& text) {
    const std::wstring units = core::utf8_to_utf16(text);
    std::wstring out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const wchar_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const wchar_t low = units[++i];
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        } else {
            out.push_back(u);
        }
    }
    return out;
}

enum class Placeholder { String, Decimal, Integer };

// The printf placeholders of a text in order, or nothing when the text holds
// a '%' that is not one of "%ls", "%d" and "%i".
std::optional<std::vector<Placeholder>> placeholders(const std::wstring& text) {
    std::vector<Placeholder> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') continue;
        if (text.compare(i + 1, 2, L"ls") == 0) {
            found.push_back(Placeholder::String);
            i += 2;
        } else if (i + 1 < text.size() && text[i + 1] == L'd') {
            found.push_back(Placeholder::Decimal);
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == L'i') {
            found.push_back(Placeholder::Integer);
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return found;
}

// A language-file text may stand in for the built-in one only when its
// placeholders are exactly those of the English text: callers format every
// language with the arguments of the English text.
bool placeholdersMatchEnglish(const std::string& key, const std::wstring& text) {
    const auto given = placeholders(text);
    if (!given) return false;
    std::vector<Placeholder> expected;
    const LocalizationManager::TranslationMap& builtin = LocalizationManager::defaultTranslationMap;
    if (auto en = builtin.find(EN_US); en != builtin.end()) {
        if (auto it = en->second.find(key); it != en->second.end()) expected = *placeholders(it->second);
    }
    return *given == expected;
}

std::string shortened(const std::string& text) {
    constexpr std::size_t kMax = 64;
    return text.size() <= kMax ? text : text.substr(0, kMax) + "...";
}

}  // namespace

LocalizationManager::TranslationMap LocalizationManager::buildDefaultTranslationMap() {
    TranslationMap table;
    table.max_load_factor(1.0f);
    for (std::size_t l = 0; l < detail::kBuiltinLanguageCount; ++l) {
        const detail::BuiltinLanguage& language = detail::kBuiltinLanguages[l];
        TextMap texts;
        texts.max_load_factor(1.0f);
        for (std::size_t i = 0; i < language.count; ++i)
            texts.emplace(language.texts[i].key, core::utf8_to_utf16(language.texts[i].utf8));
        table.emplace(language.language, std::move(texts));
    }
    return table;
}

// The built-in table is not copied: getString asks it after the texts laid over it.
LocalizationManager::LocalizationManager() = default;

LocalizationManager::LocalizationManager(const TranslationMap& table) : m_table(table) {}

LocalizationManager::LocalizationManager(const nlohmann::json& document, core::Logger* logger) {
    // Const operator[] raises type error 305 for a document that is no object.
    if (!document.is_object()) (void)document["LocalizationMap"];
    TranslationMap collected;
    const auto entries = document.find("LocalizationMap");
    if (entries != document.end() && (entries->is_array() || entries->is_object())) {
        for (const nlohmann::json& entry : *entries) {
            if (!entry.is_object() || !entry.contains("Language")) continue;
            const std::string name = entry["Language"].get<std::string>();
            const auto language = languageMap.find(asciiUpper(name));
            if (language == languageMap.end()) continue;
            if (!entry.contains("Strings")) continue;
            const nlohmann::json& strings = entry["Strings"];
            if (!strings.is_object())
                throw std::invalid_argument("language file: \"Strings\" of " + shortened(name) +
                                            " is not an object");
            TextMap texts;
            for (const auto& [key, value] : strings.items()) {
                std::wstring text = utf8ToCodePoints(value.get<std::string>());
                if (!placeholdersMatchEnglish(key, text)) {
                    core::Logger::warning(logger,
                                          "Language file: text of \"%s\" for %s ignored, its placeholders "
                                          "differ from the English text",
                                          shortened(key).c_str(), language->first.c_str());
                    continue;
                }
                texts[key] = std::move(text);
            }
            collected.emplace(language->second, std::move(texts));
        }
    }
    m_table = std::move(collected);
}

LocalizationManager::TranslationMap LocalizationManager::mergeLanguageMap(TranslationMap table) {
    TranslationMap merged(defaultTranslationMap);
    for (auto& [language, texts] : table) {
        TextMap& target = merged[language];
        for (auto& [key, text] : texts) target[key] = std::move(text);
    }
    return merged;
}

std::wstring LocalizationManager::getString(const std::string& key) const {
    return getString(key, m_defaultLanguage);
}

std::wstring LocalizationManager::getString(const std::string& key, Language language) const {
    const std::string lower = asciiLower(key);
    for (Language l : {language, EN_US}) {
        for (const TranslationMap* table : {&m_table, &defaultTranslationMap.table()}) {
            const auto texts = table->find(l);
            if (texts == table->end()) continue;
            const auto text = texts->second.find(lower);
            if (text != texts->second.end()) return text->second;
        }
    }
    return core::toWString(key);
}

}  // namespace chipcore::i10n
