// A read-only stream buffer over bytes the caller keeps alive; nothing is copied or owned.
#pragma once

#include <cstddef>
#include <streambuf>

namespace chipcore::core {

class membuf : public std::streambuf {
public:
    membuf(const char* begin, const char* end) {
        // The get area only reads; the base class refuses writes, seeks and tells.
        char* b = const_cast<char*>(begin);
        setg(b, b, const_cast<char*>(end));
    }
};

}  // namespace chipcore::core
