/*
 * Holds byte values by string key in process memory, for one card identity at a time. The card
 * service reaches get, add, update and remove through the closures from handlers, while bind
 * empties the store when the identity changes. One non-recursive mutex guards identity and
 * entries, so code holding it must not call another locking method.
 */
#include "pkcs11/token/DataGroupCache.h"

namespace corvex::pkcs11 {

void DataGroupCache::bind(const Bytes& identity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (identity == m_identity) return;
    m_entries.clear();
    m_identity = identity;
}

chipcore::card::CardServiceInterface::CacheHandlers DataGroupCache::handlers() {
    return {[this](const std::string& key, Bytes& out) { return get(key, out); },
            [this](const std::string& key, const Bytes& value) { return add(key, value); },
            [this](const std::string& key, const Bytes& value) { return update(key, value); },
            [this](const std::string& key) { return remove(key); }};
}

bool DataGroupCache::get(const std::string& key, Bytes& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(key);
    // An entry stored with an empty value reads as a miss, yet size counts it and update finds it.
    if (it == m_entries.end() || it->second.empty()) return false;
    // Done before assign, which may reallocate and free the old bytes unwiped.
    chipcore::core::secureErase(out);
    out.assign(it->second.ptr(), it->second.ptr() + it->second.size());
    return true;
}

bool DataGroupCache::add(const std::string& key, const Bytes& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unlike update, this also creates a missing key; an existing value is replaced.
    m_entries[key] = chipcore::core::IntBuffer<uint8_t>(value);
    return true;
}

bool DataGroupCache::update(const std::string& key, const Bytes& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return false;
    it->second = chipcore::core::IntBuffer<uint8_t>(value);
    return true;
}

bool DataGroupCache::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.erase(key) == 1;
}

std::size_t DataGroupCache::size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

}  // namespace corvex::pkcs11
