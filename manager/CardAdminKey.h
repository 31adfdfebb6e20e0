// The card-administration key of the direct IAS card steps: a 24-byte triple-DES key read from a
// file that only root may read (owner root, no access for group or others), named by the build
// configuration. Nothing of it is compiled in; without a usable file the direct card steps are
// off and the reason is given.
#pragma once

#include <string>

#include "chipcore/core/IntBuffer.h"

namespace corvex::manager {

class CardAdminKey {
public:
    static constexpr std::size_t kKeySize = 24;

    // Reads the file: 48 hexadecimal digits, white space allowed between them.
    static CardAdminKey load(const std::string& path);
    // The file the build configured.
    static CardAdminKey loadConfigured();

    bool available() const { return !m_key.empty(); }
    const chipcore::core::IntBuffer<std::uint8_t>& key() const { return m_key; }
    // Why the direct card steps are disabled; empty when the key is there.
    const std::string& message() const { return m_message; }

private:
    chipcore::core::IntBuffer<std::uint8_t> m_key;
    std::string m_message;
};

}  // namespace corvex::manager
