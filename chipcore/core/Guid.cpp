#include "chipcore/core/Guid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace chipcore::core {

Guid::Guid() : m_valid(false) {
    std::memset(m_uuid, 0, sizeof m_uuid);
}

Guid Guid::create() {
    Guid g;
    uuid_generate(g.m_uuid);
    g.m_valid = true;
    return g;
}

Guid Guid::createFromHexString(std::string hex) {
    Guid g;
    if (hex.size() < 32) return g;
    hex.insert(20, 1, '-');
    hex.insert(16, 1, '-');
    hex.insert(12, 1, '-');
    hex.insert(8, 1, '-');
    // uuid_parse wants exactly the 36 characters of the canonical form.
    if (hex.size() != 36 || std::strlen(hex.c_str()) != 36) return g;
    uuid_t parsed;
    if (uuid_parse(hex.c_str(), parsed) != 0) return g;
    std::memcpy(g.m_uuid, parsed, sizeof g.m_uuid);
    g.m_valid = true;
    return g;
}

std::string Guid::toString() const {
    if (!m_valid) return {};
    char text[37];
    uuid_unparse(m_uuid, text);
    return "{" + std::string(text, 36) + "}";
}

}  // namespace chipcore::core
