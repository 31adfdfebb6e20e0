/*
 * Binds the secure-messaging handlers to one reader's record in the shared cache. Each lambda
 * holds the cache by reference and its own copy of the reader name. The get handlers change the
 * caller's values only after a successful lookup, and step does its whole read, increment and
 * write inside a single cache call.
 */
#include "chipcore/sm/SmCacheHandlers.h"

namespace chipcore::iso7816 {

SmKeyHandler makeSmKeyCacheHandler(cache::GlobalCache& cache, const std::string& reader) {
    SmKeyHandler h;
    h.get = [&cache, reader](int& cipherAlgorithm, core::IntBuffer<uint8_t>& cipherKey, int& macAlgorithm,
                             core::IntBuffer<uint8_t>& macKey) {
        int32_t enc = cipherAlgorithm;
        int32_t mac = macAlgorithm;
        std::vector<uint8_t> encKey;
        std::vector<uint8_t> macKeyBytes;
        if (cache.getSMKeys(reader, enc, encKey, mac, macKeyBytes) == cache::kCacheOk) {
            cipherAlgorithm = enc;
            macAlgorithm = mac;
            // An empty stored key leaves the caller's buffer as it was, so one half of the pair
            // can be missing.
            if (!encKey.empty()) cipherKey.moveFrom(encKey);
            if (!macKeyBytes.empty()) macKey.moveFrom(macKeyBytes);
        }
        // Runs whether or not the lookup succeeded, so no key bytes stay behind in the local
        // vectors.
        core::secureErase(encKey);
        core::secureErase(macKeyBytes);
    };
    h.put = [&cache, reader](int cipherAlgorithm, const core::IntBuffer<uint8_t>& cipherKey, int macAlgorithm,
                             const core::IntBuffer<uint8_t>& macKey) {
        std::vector<uint8_t> encKey = cipherKey.data();
        std::vector<uint8_t> macKeyBytes = macKey.data();
        cache.updateSMKeys(reader, cipherAlgorithm, encKey, macAlgorithm, macKeyBytes);
        core::secureErase(encKey);
        core::secureErase(macKeyBytes);
    };
    return h;
}

SmParamsHandler makeSmParamsCacheHandler(cache::GlobalCache& cache, const std::string& reader) {
    SmParamsHandler h;
    h.get = [&cache, reader](bool& active, std::vector<uint8_t>& counter, std::vector<uint8_t>& chaining) {
        bool on = false;
        std::vector<uint8_t> ssc;
        std::vector<uint8_t> mcv;
        if (cache.getSMParameters(reader, on, ssc, mcv) != cache::kCacheOk) return;
        active = on;
        if (!ssc.empty()) counter = ssc;
        if (!mcv.empty()) chaining = mcv;
    };
    h.put = [&cache, reader](bool active, const std::vector<uint8_t>& counter,
                             const std::vector<uint8_t>& chaining) {
        cache.updateSMParameters(reader, active, counter, chaining);
    };
    h.step = [&cache, reader](bool& active, std::vector<uint8_t>& counter) {
        return cache.updateSMCounter(reader, [&](bool on, std::vector<uint8_t>& stored) {
                   active = on;
                   // The stored counter wins if its length fits, as another process may have
                   // advanced it: stored 05 and local 03 both become 06. Otherwise the local
                   // counter is stepped and replaces the stored one.
                   if (stored.size() == counter.size()) counter = stored;
                   incrementCounter(counter);
                   stored = counter;
               }) == cache::kCacheOk;
    };
    return h;
}

}  // namespace chipcore::iso7816
