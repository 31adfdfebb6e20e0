// A second translation unit that includes the tables' header: its initialisers
// must find the tables already built and share them.
#include "chipcore/i10n/LocalizationManager.h"

const void* languageMapSeenByOtherUnit() {
    return &chipcore::i10n::LocalizationManager::languageMap;
}
const void* translationMapSeenByOtherUnit() {
    return &chipcore::i10n::LocalizationManager::defaultTranslationMap;
}
