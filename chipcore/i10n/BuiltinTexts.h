// Source texts of the built-in translation table, generated at build time
// from the language data files.
#pragma once

#include <cstddef>

#include "chipcore/i10n/Language.h"

namespace chipcore::i10n::detail {

struct BuiltinText {
    const char* key;
    const char* utf8;  // the stored text before its conversion to a wide string
};

struct BuiltinLanguage {
    Language language;
    const BuiltinText* texts;
    std::size_t count;
};

// The built-in languages in construction order (English first).
extern const BuiltinLanguage kBuiltinLanguages[];
extern const std::size_t kBuiltinLanguageCount;

}  // namespace chipcore::i10n::detail
