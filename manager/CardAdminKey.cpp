#include "manager/CardAdminKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "manager/ManagerPaths.h"

namespace corvex::manager {

namespace {

std::string refusal(const std::string& path, const std::string& why) {
    return "The card-administration key file \"" + path + "\" " + why +
           ": the direct card steps (PIN policy and PIN re-creation on the card) are disabled.";
}

int nibble(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CardAdminKey CardAdminKey::loadConfigured() {
    return load(ManagerPaths::cardAdminKeyFile());
}

CardAdminKey CardAdminKey::load(const std::string& path) {
    CardAdminKey k;
    if (path.empty()) {
        k.m_message = refusal(path, "is not configured");
        return k;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        k.m_message = refusal(path, "cannot be opened");
        return k;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        {
            k.m_message = refusal(path, "is not a regular file");
            return k;
        }
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        {
            k.m_message = refusal(path, "must belong to root and be readable by root only");
            return k;
        }
    }
    std::vector<std::uint8_t> text(512);
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    std::vector<std::uint8_t> bytes;
    int high = -1;
    bool bad = n <= 0;
    for (ssize_t i = 0; !bad && i < n; ++i) {
        const unsigned char c = text[static_cast<std::size_t>(i)];
        if (std::isspace(c)) continue;
        const int v = nibble(c);
        if (v < 0) {
            bad = true;
        } else if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    chipcore::core::secureErase(text);
    if (bad || high >= 0 || bytes.size() != kKeySize) {
        chipcore::core::secureErase(bytes);
        {
            k.m_message = refusal(path, "does not hold a 24-byte key in hexadecimal");
            return k;
        }
    }
    k.m_key.moveFrom(bytes);
    return k;
}

}  // namespace corvex::manager
