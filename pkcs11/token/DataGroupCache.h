// The personal-data files and travel-document data groups a token read from its card. They are
// kept in this process only, never in the machine-wide cache that other processes read, bound to
// the identity of the card they came from, and erased when dropped.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chipcore/card/cardservice/CardServiceInterface.h"
#include "chipcore/core/IntBuffer.h"

namespace corvex::pkcs11 {

class DataGroupCache {
public:
    using Bytes = std::vector<uint8_t>;

    // Entries read from a card of another identity go first.
    void bind(const Bytes& identity);
    // The four card-service cache handlers over this store; it must outlive them.
    chipcore::card::CardServiceInterface::CacheHandlers handlers();

    bool get(const std::string& key, Bytes& out);
    bool add(const std::string& key, const Bytes& value);
    bool update(const std::string& key, const Bytes& value);
    bool remove(const std::string& key);
    std::size_t size();

private:
    std::mutex m_mutex;
    Bytes m_identity;
    std::map<std::string, chipcore::core::IntBuffer<uint8_t>> m_entries;
};

}  // namespace corvex::pkcs11
