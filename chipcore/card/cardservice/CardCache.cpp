#include "chipcore/card/cardservice/CardCache.h"

namespace chipcore::card {

using Bytes = CardServiceInterface::Bytes;

CardServiceInterface::CacheHandlers bindCardCache(cache::GlobalCache& cache, const std::string& reader,
                                                  const Bytes& identity) {
    Bytes stored;
    if (cache.get(reader, kCardIdentityKey, stored) != 0 || stored != identity) {
        cache.removeAll(reader);
        cache.add(reader, kCardIdentityKey, identity);
    }
    cache::GlobalCache* c = &cache;
    return {
        [c, reader](const std::string& key, Bytes& out) { return c->get(reader, key, out) == 0; },
        [c, reader](const std::string& key, const Bytes& value) { return c->add(reader, key, value) == 0; },
        [c, reader](const std::string& key, const Bytes& value) { return c->update(reader, key, value) == 0; },
        [c, reader](const std::string& key) { return c->remove(reader, key) == 0; },
    };
}

}  // namespace chipcore::card
