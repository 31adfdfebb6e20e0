// Handlers that keep a reader's secure-messaging session in the shared cache.
#pragma once

#include <string>

#include "chipcore/cache/GlobalCache.h"
#include "chipcore/sm/SmHandlers.h"

namespace chipcore::iso7816 {

// Session keys of the reader's record; the cache must outlive the handler.
SmKeyHandler makeSmKeyCacheHandler(cache::GlobalCache& cache, const std::string& reader);
// Active flag, counter and chaining value of the reader's record, with the counter
// stepped under the cache's lock.
SmParamsHandler makeSmParamsCacheHandler(cache::GlobalCache& cache, const std::string& reader);

}  // namespace chipcore::iso7816
