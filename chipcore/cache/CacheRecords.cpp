#include "chipcore/cache/CacheRecords.h"

#include "chipcore/framework-crypto-secure/MemoryProtection.h"

namespace chipcore::cache {

bool ProtectedValue::protect(const std::vector<uint8_t>& value, ProtectedValue& out) {
    out.data.clear();
    out.length = 0;
    if (value.empty()) return true;
    if (value.size() > UINT32_MAX - 16) return false;
    std::vector<uint8_t> buffer;
    buffer.reserve((value.size() & ~std::size_t{15}) + 16);
    buffer.assign(value.begin(), value.end());
    buffer.resize((value.size() & ~std::size_t{15}) + 16, 0);
    if (!crypto::CryptProtectMemory(buffer.data(), static_cast<uint32_t>(value.size()), 1)) {
        core::secureErase(buffer);
        return false;
    }
    out.data = std::move(buffer);
    out.length = static_cast<uint32_t>(value.size());
    return true;
}

bool ProtectedValue::unprotect(std::vector<uint8_t>& out) const {
    if (data.empty()) {
        crypto::eraseBytes(out);
        return length == 0;
    }
    return crypto::unprotectInto(data.data(), data.size(), out) && out.size() == length;
}

}  // namespace chipcore::cache
