// The built-in translation table: its shape, and the rules that every
// translated language obeys, checked for every language and key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "chipcore/i10n/LocalizationManager.h"

using namespace chipcore::i10n;

namespace {

const LocalizationManager::TranslationMap& table() {
    return LocalizationManager::defaultTranslationMap;
}

// Throws for a language without a built-in table, which ends the test instead of comparing with an
// empty map.
const LocalizationManager::TextMap& texts(Language language) {
    return table().at(language);
}

// Neutral is accepted in a text of any script, while Other is accepted in none, so a character
// that scriptOf() does not know makes the script check fail.
enum class Script { Neutral, Latin, Arabic, Cyrillic, Georgian, Armenian, Other };

const char* scriptName(Script s) {
    switch (s) {
        case Script::Neutral:
            return "neutral";
        case Script::Latin:
            return "Latin";
        case Script::Arabic:
            return "Arabic";
        case Script::Cyrillic:
            return "Cyrillic";
        case Script::Georgian:
            return "Georgian";
        case Script::Armenian:
            return "Armenian";
        default:
            return "other";
    }
}

// Letters by script; digits, blanks and punctuation are neutral. Anything not
// listed (other scripts, Arabic marks and digits, symbols) counts as other.
Script scriptOf(wchar_t c) {
    // Setting bit 0x20 turns capitals into small letters: 'A' (41) becomes 61. The neighbours stay
    // out of the range, as '@' (40) becomes 60, just below 'a', and '[' (5B) becomes 7B, just
    // above 'z'.
    if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? Script::Latin : Script::Neutral;
    // Holds the no-break space, the quotes « and », and the middle dot B7 that Catalan needs. The
    // control characters 80 to 9F below this range fall through to Other.
    if (c >= 0xA0 && c <= 0xBF) return Script::Neutral;
    // The multiplication and division signs lie in the middle of the Latin letters, so they must
    // be picked out before the next test.
    if (c == 0xD7 || c == 0xF7) return Script::Neutral;
    // Reaches far enough for the Romanian letters with comma below, 218 to 21B.
    if (c >= 0xC0 && c <= 0x24F) return Script::Latin;
    if (c >= 0x400 && c <= 0x4FF) return Script::Cyrillic;
    // Arabic punctuation such as the comma 60C lies below this range and counts as Other, as do
    // the vowel marks from 64B on.
    if (c >= 0x621 && c <= 0x64A) return Script::Arabic;
    if (c >= 0x10A0 && c <= 0x10FF) return Script::Georgian;
    // Capitals and small letters are two separate runs; the punctuation between them is handled on
    // the next line.
    if ((c >= 0x531 && c <= 0x556) || (c >= 0x561 && c <= 0x587)) return Script::Armenian;
    if ((c >= 0x559 && c <= 0x55F) || c == 0x589) return Script::Neutral;  // Armenian punctuation
    // Starts at 2010, so the zero-width and direction marks 200B to 200F are not neutral and end
    // up as Other.
    if (c >= 0x2010 && c <= 0x2027) return Script::Neutral;                // dashes, quotes, ellipsis
    return Script::Other;
}

bool isLetter(wchar_t c) {
    const Script s = scriptOf(c);
    // Other counts as a letter here, so a Latin term that touches an unlisted character is not
    // taken to stand alone.
    return s != Script::Neutral;
}

// Placeholders in order; "?" marks a '%' that starts none of them.
std::string placeholderSequence(const std::wstring& text) {
    std::string out;
    // For example, "%ls of %d, 5%%" gives "ls d ? ? ". After a known placeholder the index skips
    // its letters; after an unknown one it moves by a single character, so both signs of "%%" are
    // reported.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') continue;
        // When '%' is the last character, i + 1 equals the size, which compare() allows: it
        // compares an empty rest, finds no match, and the sign is marked "?".
        if (text.compare(i + 1, 2, L"ls") == 0) {
            out += "ls ";
            i += 2;
        } else if (i + 1 < text.size() && (text[i + 1] == L'd' || text[i + 1] == L'i')) {
            // %d and %i are kept apart although printf treats them alike, so a translation has to
            // use the same one as the English text.
            out += static_cast<char>(text[i + 1]);
            out += ' ';
            ++i;
        } else {
            out += "? ";
        }
    }
    return out;
}

// The text with its placeholders and the Latin terms that any script may hold
// (standing alone or joined by a hyphen) blanked out.
std::wstring withoutLatinTerms(std::wstring text) {
    // The letters in a placeholder would otherwise count as Latin in a Cyrillic or Arabic text.
    // Blanks of equal length keep all other positions, and as they hold no '%', each search loop
    // comes to an end.
    for (const wchar_t* p : {L"%ls", L"%d", L"%i"}) {
        for (std::size_t at; (at = text.find(p)) != std::wstring::npos;)
            text.replace(at, std::wcslen(p), std::wcslen(p), L' ');
    }
    // The search is case-sensitive, hence the two spellings of the keypad's name.
    static const std::vector<std::wstring> terms = {L"PINPad", L"PINpad", L"Windows", L"Smart",
                                                    L"PIN",    L"PUK",    L"CAN",     L"MRZ"};
    for (const std::wstring& term : terms) {
        std::size_t from = 0;
        for (std::size_t at; (at = text.find(term, from)) != std::wstring::npos;) {
            // A term goes only if no letter touches it. In "PIN-კოდი" the hyphen is neutral, so
            // PIN is blanked and the Georgian part stays; in "PINs" the following letter keeps the
            // whole word, which then fails the script check in a text that is not Latin. The test
            // for at > 0 keeps the index from wrapping at the start.
            const bool before = at > 0 && isLetter(text[at - 1]);
            const std::size_t end = at + term.size();
            const bool after = end < text.size() && isLetter(text[end]);
            if (!before && !after) text.replace(at, term.size(), term.size(), L' ');
            // Moves past the match even when it was left in place; starting again at the same
            // position would find it forever.
            from = at + 1;
        }
    }
    return text;
}

// What is expected of one translated language. The entries are exact in both directions: a text
// listed as English must equal the English one, and any text not listed must differ from it.
// Translating a listed text, or adding one that happens to equal the English, therefore means
// changing the row too.
struct LanguageRules {
    Language language;
    const char* name;
    Script script;
    std::set<std::string> englishKeys;  // texts that stay the English text
    // Whether pin_wrong_retries_left and its _ee variant have the same text. False demands two
    // different texts, as in Spanish.
    bool retryKeysShareText;
};

// Keys whose texts must begin with '&'; for every other key the sign is forbidden.
const std::vector<std::string> kMnemonicKeys = {"corvexui_notify_user", "corvexui_monitor_reader",
                                                "corvexui_settings", "corvexui_exit"};

// The keys that have Arabic text. They must be spelled letter for letter as in the table, odd
// spellings included: a name that does not match leaves its key to arabicEnglishKeys(), and the
// comparison with the English text then fails.
const std::set<std::string> kArabicKeys = {"yes",
                                           "no",
                                           "ok",
                                           "cancel",
                                           "authentication_failed",
                                           "authentication_successed",
                                           "biometric_authentication",
                                           "remove_finger",
                                           "place_finger_on_sensor",
                                           "move_finger_upwards",
                                           "move_finger_downwards",
                                           "move_finger_left",
                                           "move_finger_right",
                                           "press_harder",
                                           "acquisition_compled_sucessfully",
                                           "bad_finger_placement",
                                           "finger_detected_processing",
                                           "remaining_try",
                                           "fingerprint_blocked",
                                           "success",
                                           "authentication",
                                           "enter_confidential_code",
                                           "enter_new_confidential_code",
                                           "enter_your_code",
                                           "unblock_your_code",
                                           "change_your_code",
                                           "current_value",
                                           "new_value",
                                           "confirm_new_value",
                                           "pin",
                                           "administrator_pin",
                                           "signature_pin",
                                           "signature pin",
                                           "puk",
                                           "issuance pin",
                                           "mrz",
                                           "mrz_info",
                                           "password_authenticated_connection_establishment",
                                           "enter_shared_secret",
                                           "pinpad_cancel"};

// Arabic keeps these in English wordings of its own.
const std::set<std::string> kArabicEnglishVariants = {"smartcard_pairing_request", "pinpad_change_content",
                                                      "digital_signature_pin", "digital_signature_puk"};

// Works by subtraction: whatever is in neither of the two Arabic sets is expected to be the
// English text. A key newly added to the table thus counts as untranslated in Arabic until it is
// entered in kArabicKeys.
std::set<std::string> arabicEnglishKeys() {
    std::set<std::string> keys;
    for (const auto& [key, text] : texts(EN_US))
        if (!kArabicKeys.count(key) && !kArabicEnglishVariants.count(key)) keys.insert(key);
    return keys;
}

// One row for each built-in language except English, which is what the others are measured
// against. The list is built on the first call, not at program start, because the Arabic row reads
// the English table, which is defined outside this unit. A language added to the table needs a row
// here, or its texts go unchecked by the rules.
const std::vector<LanguageRules>& allRules() {
    static const std::vector<LanguageRules> rules = {
        {FR_FR,
         "FR_FR",
         Script::Latin,
         {"ok", "card_access_number", "can", "pin", "estonian_pin1", "estonian_pin2", "puk", "mrz",
          "mrz_info", "mrz_hashed", "smartcard_middleware"},
         false},
        {AR_MA, "AR_MA", Script::Arabic, arabicEnglishKeys(), false},
        {RO_RO,
         "RO_RO",
         Script::Latin,
         {"ok", "smart_card", "card_access_number", "can", "pin", "estonian_pin1", "estonian_pin2", "puk",
          "mrz", "mrz_info", "mrz_hashed", "corvexui_pin_expired_change"},
         true},
        {ET_EE,
         "ET_EE",
         Script::Latin,
         {"card_access_number", "can", "estonian_pin1", "estonian_pin2", "puk", "mrz", "mrz_info",
          "mrz_hashed", "old_pin", "new_pin", "confirmed_new_pin", "min_pin_length", "max_pin_length",
          "pin_equal_confirmed_pin", "corvexui_pin_expired", "corvexui_pin_expired_change"},
         true},
        {RU_RU,
         "RU_RU",
         Script::Cyrillic,
         {"card_access_number", "can", "estonian_pin1", "estonian_pin2"},
         true},
        {NL_NL,
         "NL_NL",
         Script::Latin,
         {"ok", "card_access_number", "can", "pin", "estonian_pin1", "estonian_pin2", "puk", "mrz",
          "mrz_info", "mrz_hashed", "windows_security", "operation_pin_reset",
          "corvexui_certificate_propagation_service"},
         false},
        {CA_ES,
         "CA_ES",
         Script::Latin,
         {"no", "card_access_number", "can", "pin", "estonian_pin1", "estonian_pin2", "puk", "mrz",
          "mrz_hashed", "windows_security"},
         true},
        {GL_ES,
         "GL_ES",
         Script::Latin,
         {"card_access_number", "can", "pin", "estonian_pin1", "estonian_pin2", "puk", "mrz", "mrz_hashed",
          "windows_security"},
         true},
        {KA_GE,
         "KA_GE",
         Script::Georgian,
         {"card_access_number", "can", "estonian_pin1", "estonian_pin2", "mrz"},
         true},
        {HY_AM,
         "HY_AM",
         Script::Armenian,
         {"card_access_number", "can", "pin", "estonian_pin1", "estonian_pin2", "puk", "mrz"},
         true},
        {ES_ES,
         "ES_ES",
         Script::Latin,
         {"no", "ok", "card_access_number", "can", "pin", "estonian_pin1", "estonian_pin2", "puk", "mrz",
          "mrz_info", "mrz_hashed"},
         false},
    };
    return rules;
}

}  // namespace

TEST(TranslationTable, TwelveLanguagesOf108KeysEach) {
    EXPECT_EQ(table().size(), 12u);
    EXPECT_LE(table().max_load_factor(), 1.0f);
    // These seven and the twelve built-in languages make up the 19 names of the language map.
    for (Language none : {DE_DE, IT_IT, PT_PT, PT_BR, PL_PL, JA_JP, Custom})
        EXPECT_EQ(table().count(none), 0u) << none;
    for (const auto& [language, map] : table()) {
        EXPECT_EQ(map.size(), 108u) << language;
        EXPECT_LE(map.max_load_factor(), 1.0f);
    }
}

TEST(TranslationTable, EnglishCatalogue) {
    const auto& en = texts(EN_US);
    std::size_t longest = 0;
    for (const auto& [key, text] : en) {
        longest = std::max(longest, key.size());
        // Two keys are written with a blank. They are tied to their full names, so a blank in any
        // other key is an error. Capitals are not allowed at all, since a lookup folds the key to
        // lower case and would never find such an entry.
        const bool blankKey = key == "signature pin" || key == "issuance pin";
        for (char c : key)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        (blankKey && c == ' '))
                << key;
        // Printable ASCII only: the English texts contain no typographic quotes, dashes or
        // ellipsis characters.
        for (wchar_t c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << key;
    }
    // This is the length of "password_authenticated_connection_establishment". The check is for
    // equality, so a longer key, or a new name for this one, needs a new number.
    EXPECT_EQ(longest, 47u);
    EXPECT_EQ(en.at("signature_pin"), L"Signature PIN");
    EXPECT_EQ(en.at("signature pin"), L"Signature PIN");
    EXPECT_EQ(en.at("card_access_number"), L"CAN");
    EXPECT_EQ(en.at("can"), L"CAN");
    EXPECT_EQ(en.at("yes"), L"Yes");
    // The table itself is case-sensitive; folding happens in getString().
    EXPECT_EQ(en.count("Yes"), 0u);
    EXPECT_EQ(en.at("success"), L"successful");
    // The two blanks after "your" belong to the text.
    EXPECT_EQ(en.at("pinpad_change_content"),
              L"Enter your  %ls on the PINPad and then the new %ls twice on the PINPad");
    EXPECT_EQ(en.at("pin_blocked"), L"%ls is blocked");
    EXPECT_EQ(
        en.at("pin_size_format_incorrect"),
        L"The PIN entered is too short or too long. Please enter at least %d numbers and not more than %d "
        L"numbers.");
    EXPECT_EQ(en.at("corvexui_activate_your_card"),
              L"Use the activation PIN (also known as the transport PIN) to activate your card from its "
              L"non-operational state");
    EXPECT_EQ(en.at("digital_signature_puk"), L"Digital signature PUK");
}

// Every rule, for every translated language and every key.
TEST(TranslationTable, EveryLanguageFollowsTheRules) {
    const auto& en = texts(EN_US);
    for (const LanguageRules& rules : allRules()) {
        SCOPED_TRACE(rules.name);
        const auto& lang = texts(rules.language);

        // Key set: exactly the English keys.
        std::set<std::string> keys, enKeys;
        for (const auto& [key, text] : lang) keys.insert(key);
        for (const auto& [key, text] : en) enKeys.insert(key);
        // Comparing the sets finds missing keys as well as surplus ones; the loop below walks over
        // the English keys and would not notice a surplus key.
        EXPECT_EQ(keys, enKeys);

        for (const auto& [key, enText] : en) {
            SCOPED_TRACE(key);
            const auto found = lang.find(key);
            // The missing key has already been reported by the set comparison; going on would
            // dereference the end iterator.
            if (found == lang.end()) continue;
            const std::wstring& text = found->second;

            // Placeholders: same kinds, same order, no other '%'.
            EXPECT_EQ(placeholderSequence(text), placeholderSequence(enText));

            // English kept exactly where the language keeps it, translated elsewhere.
            const bool keepsEnglish = rules.englishKeys.count(key) > 0;
            // Compares two truth values, so it fails both for a text left in English by mistake
            // and for a listed one that has been translated. Spanish "no", for instance, is listed
            // because both languages write it the same way.
            EXPECT_EQ(text == enText, keepsEnglish);

            // Script: translated texts in the language's own script, apart
            // from the shared Latin terms.
            const bool englishVariant = rules.language == AR_MA && kArabicEnglishVariants.count(key);
            if (!keepsEnglish) {
                const Script expected = englishVariant ? Script::Latin : rules.script;
                // The loop alone would accept a text of nothing but blanks, digits and Latin
                // terms. The flag demands at least one real letter of the expected script.
                bool ownScript = false;
                for (wchar_t c : withoutLatinTerms(text)) {
                    const Script s = scriptOf(c);
                    if (s == expected) ownScript = true;
                    EXPECT_TRUE(s == Script::Neutral || s == expected)
                        << "U+" << std::hex << static_cast<unsigned>(c) << " is " << scriptName(s);
                }
                // Only the Estonian PIN names are made of Latin terms alone.
                const bool termsOnly = rules.language == ET_EE &&
                                       (key == "pin" || key == "signature_pin" || key == "signature pin");
                // Estonian "pin" is "PIN1": the term is blanked, since a digit may follow it, and
                // only the neutral "1" is left, so no letter can be found.
                if (!termsOnly) {
                    EXPECT_TRUE(ownScript) << "no letter of the language's script";
                }
            }

            // Mnemonics: the four menu texts begin with '&', no other text holds one.
            const bool mnemonic =
                std::find(kMnemonicKeys.begin(), kMnemonicKeys.end(), key) != kMnemonicKeys.end();
            if (mnemonic) {
                // rfind gives the last '&', so a result of 0 means that it is the first character
                // and also the only one. "&Quitter" gives 0, while "&A&B" would give 2 and fail.
                EXPECT_EQ(text.rfind(L'&'), 0u);
            } else {
                EXPECT_EQ(text.find(L'&'), std::wstring::npos);
            }

            // Characters: no control or direction characters, BMP only.
            for (wchar_t c : text) {
                // Tabs and line breaks are ruled out too; the no-break space A0 is just outside
                // the range and stays allowed.
                EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << "control U+" << std::hex << unsigned(c);
                // Invisible characters: zero-width ones, direction marks, embeddings and isolates,
                // and the byte order mark. They would make two texts that look alike compare as
                // different.
                EXPECT_FALSE((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                             (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF)
                    << "format U+" << std::hex << unsigned(c);
                // Surrogates and everything from 10000 on are excluded, so each character fits
                // into one 16-bit unit and a text has the same length whether wchar_t has 16 or 32
                // bits.
                EXPECT_TRUE(c < 0xD800 || (c > 0xDFFF && c < 0x10000)) << "U+" << std::hex << unsigned(c);
            }
        }

        // Shared texts.
        EXPECT_EQ(lang.at("signature_pin"), lang.at("signature pin"));
        EXPECT_EQ(lang.at("estonian_pin1"), L"PIN1");
        EXPECT_EQ(lang.at("estonian_pin2"), L"PIN2");
        // Both sides are truth values: a language marked false fails if its two texts become
        // equal.
        EXPECT_EQ(lang.at("pin_wrong_retries_left") == lang.at("pin_wrong_retries_left_ee"),
                  rules.retryKeysShareText);
    }
}

// Whole texts quoted from each translated language. The rules above look only at form and would
// accept a wrong sentence in the right script, or two texts that have changed places. The
// comparison is exact, so the blank at the end of the Arabic "pin" counts, as does the mark at the
// end of the Armenian "old_pin".
TEST(TranslationTable, QuotedTexts) {
    struct Row {
        Language language;
        const char* key;
        const wchar_t* text;
    } rows[] = {
        {FR_FR, "pin_size_format_incorrect",
         L"Le code PIN est soit trop court soit trop long. Il doit comprendre entre %d et %d chiffres."},
        {FR_FR, "corvexui_exit", L"&Quitter"},
        {AR_MA, "pin", L"الرمز السري "},
        {AR_MA, "enter_shared_secret", L"أدخل الرمز المطبوع على بطاقتك"},
        {AR_MA, "pinpad_cancel", L"الرجاء استخدام زر الإلغاء الموجود على لوحة PINpad لإيقاف العملية."},
        {RO_RO, "please_enter_your_old_code_then_new_twice",
         L"Introduceți %ls-ul dvs. și apoi noul %ls de două ori."},
        {RO_RO, "pin_size_format_incorrect",
         L"PIN-ul introdus este prea scurt sau prea lung. Introduceți între %d și %d cifre."},
        {RO_RO, "corvexui_exit", L"&Ieșire"},
        {ET_EE, "signature_pin", L"PIN2"},
        {ET_EE, "pinpad_unblock_content", L"Sisestage PINPadil kaks korda oma uus %ls"},
        {ET_EE, "corvexui_monitor_reader", L"&Jälgimine lugeja"},
        {RU_RU, "ok", L"ОК"},
        {RU_RU, "pin_blocked", L"%ls заблокирован"},
        {RU_RU, "please_enter_your_old_code_then_new_twice", L"Введите %ls, а затем дважды новый %ls."},
        {RU_RU, "corvexui_exit", L"&Выход"},
        {NL_NL, "pin_wrong_retries_left", L"Verkeerde PIN ingevoerd: %i poging(en) resterend"},
        {NL_NL, "please_enter_your_old_code_then_new_twice",
         L"Voer uw %ls in en vervolgens tweemaal de nieuwe %ls."},
        {NL_NL, "corvexui_exit", L"&Afsluiten"},
        {CA_ES, "cancel", L"Cancel·lar"},
        {CA_ES, "pinpad_change_content",
         L"Introduïu el vostre %ls al PINPad i després el nou %ls dues vegades al PINPad"},
        {CA_ES, "corvexui_exit", L"&Deixar"},
        {GL_ES, "please_enter_your_old_code_then_new_twice",
         L"Introduce o teu %ls e despois o novo %ls dúas veces."},
        {GL_ES, "pin_size_format_incorrect",
         L"O PIN introducido é demasiado curto ou demasiado longo. Introduce polo menos %d números e non "
         L"máis de %d números."},
        {GL_ES, "corvexui_settings", L"&Configuración"},
        {KA_GE, "pin", L"PIN-კოდი"},
        {KA_GE, "pin_blocked", L"%ls დაბლოკილია"},
        {KA_GE, "corvexui_exit", L"&გასვლა"},
        {HY_AM, "please_enter_your_code", L"Խնդրում ենք մուտքագրել Ձեր %ls։"},
        {HY_AM, "old_pin", L"Հին PIN՝"},
        {HY_AM, "corvexui_exit", L"&Ելք"},
        {ES_ES, "pin_wrong_retries_left",
         L"Se ha introducido un PIN incorrecto en la tarjeta: %i reintentos restantes"},
        {ES_ES, "pin_wrong_retries_left_ee", L"El PIN introducido no es válido. Reintentos restantes: %i"},
        {ES_ES, "corvexui_exit", L"&Salir"},
    };
    // A missing language or key throws from at() and so ends the test at that row; a differing
    // text is reported and the loop goes on.
    for (const Row& row : rows) EXPECT_EQ(texts(row.language).at(row.key), row.text) << row.key;
}

TEST(TranslationTable, LanguageNotes) {
    EXPECT_EQ(texts(FR_FR).at("issuance pin"), L"PIN de transport");

    // Romanian: comma-below letters only, and a real ellipsis.
    for (const auto& [key, text] : texts(RO_RO))
        EXPECT_EQ(text.find_first_of(L"\u015E\u015F\u0162\u0163"), std::wstring::npos) << key;
    const std::wstring& processing = texts(RO_RO).at("finger_detected_processing");
    // The ellipsis has to be the single character 2026 at the very end; three full stops are
    // rejected on the next line.
    EXPECT_EQ(processing.back(), L'\u2026');
    EXPECT_EQ(processing.find(L"..."), std::wstring::npos);

    // In Estonian the general names coincide with the numbered ones: the ordinary PIN is PIN1 and
    // the signature PIN is PIN2.
    EXPECT_EQ(texts(ET_EE).at("pin"), L"PIN1");
    EXPECT_EQ(texts(ET_EE).at("estonian_pin1"), L"PIN1");
    EXPECT_EQ(texts(ET_EE).at("signature pin"), L"PIN2");

    EXPECT_EQ(texts(RU_RU).at("pin"), L"PIN-код");
    EXPECT_EQ(texts(RU_RU).at("puk"), L"PUK-код");
    EXPECT_EQ(texts(RU_RU).at("mrz"), L"МСЗ");
    // The Russian text consists of the Cyrillic letters О and К, which look just like the Latin
    // ones. Typing it in Latin letters by mistake would not show on screen, but it fails here.
    EXPECT_NE(texts(RU_RU).at("ok"), texts(EN_US).at("ok"));
    EXPECT_EQ(texts(NL_NL).at("ok"), texts(EN_US).at("ok"));

    // Catalan writes the doubled l with the middle dot.
    for (const auto& [key, text] : texts(CA_ES)) {
        // A full stop between the letters is the usual slip for the middle dot B7, as in
        // "Cancel·lar"; the next line also bars 0140, the one character that combines l and dot.
        EXPECT_EQ(text.find(L"l.l"), std::wstring::npos) << key;
        EXPECT_EQ(text.find(L'\u0140'), std::wstring::npos) << key;
    }

    EXPECT_EQ(texts(KA_GE).at("puk"), L"PUK-კოდი");
    EXPECT_EQ(texts(KA_GE).at("can"), L"CAN");

    // Armenian: one full stop becomes the Armenian full stop (or ':'), the
    // field labels end with the Armenian comma.
    for (const auto& [key, enText] : texts(EN_US)) {
        // Keeps only English texts that end in a single full stop: "Done." is checked, while
        // "Wait..." is skipped because a full stop stands before its last one. The size test comes
        // first, so that size() - 2 can't wrap around.
        if (enText.size() < 2 || enText.back() != L'.' || enText[enText.size() - 2] == L'.') continue;
        const wchar_t last = texts(HY_AM).at(key).back();
        // The Armenian full stop 0589 looks like a colon, and the texts may use either.
        EXPECT_TRUE(last == L'\u0589' || last == L':') << key;
    }
    for (const char* key : {"old_pin", "new_pin", "confirmed_new_pin"})
        EXPECT_EQ(texts(HY_AM).at(key).back(), L'\u055D') << key;

    // Runs over the whole table and so includes English, which the rules test uses only as its
    // yardstick and never checks for the '&' itself.
    for (const auto& [language, map] : table())
        EXPECT_EQ(map.at("corvexui_exit").rfind(L'&'), 0u) << language;
}
