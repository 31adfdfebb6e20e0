// Language names, the built-in translation table and the localisation
// manager that answers a key with a text in a chosen language.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <unordered_map>
#include <utility>

#include "chipcore/i10n/Language.h"

namespace chipcore::core {
class Logger;
}

namespace chipcore::i10n {

class LocalizationManager {
public:
    using TextMap = std::unordered_map<std::string, std::wstring>;
    using TranslationMap = std::unordered_map<Language, TextMap>;

private:
    static TranslationMap buildDefaultTranslationMap();

public:
    // Name -> language, compared exactly; built once per process.
    inline static const std::unordered_map<std::string, Language> languageMap = [] {
        static const std::pair<const char*, Language> names[] = {
            {"EN_US", EN_US}, {"FR_FR", FR_FR}, {"DE_DE", DE_DE}, {"IT_IT", IT_IT},   {"ES_ES", ES_ES},
            {"PT_PT", PT_PT}, {"PT_BR", PT_BR}, {"NL_NL", NL_NL}, {"RO_RO", RO_RO},   {"RU_RU", RU_RU},
            {"ET_EE", ET_EE}, {"PL_PL", PL_PL}, {"JA_JP", JA_JP}, {"AR_MA", AR_MA},   {"CA_ES", CA_ES},
            {"GL_ES", GL_ES}, {"KA_GE", KA_GE}, {"HY_AM", HY_AM}, {"Custom", Custom},
        };
        std::unordered_map<std::string, Language> map;
        map.max_load_factor(1.0f);
        for (const auto& [name, language] : names) map.emplace(name, language);
        return map;
    }();

    // The built-in texts of twelve languages: built once per process, at the
    // first use rather than when the library is loaded, and only read afterwards.
    class BuiltinTable {
    public:
        const TranslationMap& table() const {
            static const TranslationMap built = buildDefaultTranslationMap();
            return built;
        }
        operator const TranslationMap&() const { return table(); }
        const TextMap& at(Language language) const { return table().at(language); }
        TranslationMap::const_iterator find(Language language) const { return table().find(language); }
        TranslationMap::const_iterator begin() const { return table().begin(); }
        TranslationMap::const_iterator end() const { return table().end(); }
        std::size_t size() const { return table().size(); }
    };
    inline static const BuiltinTable defaultTranslationMap{};

    // The built-in table alone.
    LocalizationManager();
    // The built-in table with the given languages laid over it.
    explicit LocalizationManager(const TranslationMap& table);
    // The built-in table with the languages of a parsed language file laid
    // over it. Throws on a malformed document (nlohmann type errors 305 and
    // 302, std::range_error for invalid UTF-8). A document without
    // "LocalizationMap" holds no entries. A text whose placeholders differ
    // from those of the English text of its key is ignored and logged.
    explicit LocalizationManager(const nlohmann::json& document, core::Logger* logger = nullptr);

    // Every language of the built-in table and of the argument; where both hold
    // a language, the argument's texts are added or win.
    static TranslationMap mergeLanguageMap(TranslationMap table);

    void defaultLanguage(Language language) { m_defaultLanguage = language; }
    Language defaultLanguage() const { return m_defaultLanguage; }

    // The text of the key (lower-cased, ASCII only) in the language, else in
    // English, else the key itself widened byte by byte. Never fails.
    std::wstring getString(const std::string& key) const;
    std::wstring getString(const std::string& key, Language language) const;

private:
    // The texts laid over the built-in table.
    TranslationMap m_table;
    Language m_defaultLanguage = EN_US;
};

}  // namespace chipcore::i10n
