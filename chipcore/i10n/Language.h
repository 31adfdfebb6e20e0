// The languages the system knows. The numbers cross program boundaries as
// plain integers (library parameter, UI-host requests) and never change.
#pragma once

#include <cstdint>

namespace chipcore::i10n {

enum Language : int32_t {
    EN_US = 0,
    FR_FR = 1,
    DE_DE = 2,
    IT_IT = 3,
    ES_ES = 4,
    PT_PT = 5,
    PT_BR = 6,
    NL_NL = 7,
    RO_RO = 8,
    RU_RU = 9,
    ET_EE = 10,
    PL_PL = 11,
    JA_JP = 12,
    AR_MA = 13,
    CA_ES = 14,
    GL_ES = 15,
    KA_GE = 16,
    HY_AM = 17,
    Custom = 18,
};

// One past the last language: a name that was not found, or a language
// nobody has set. Deliberately no enumerator.
inline constexpr int32_t kNoLanguage = 19;

}  // namespace chipcore::i10n
