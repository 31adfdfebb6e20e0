// Opening the files and folders of the library's own (key file, log, configuration, language
// file, trust anchors) so that another local user can neither stall nor redirect it: never
// through a symbolic link at the last component, never blocking (a FIFO or device is refused
// before it is read), and only a regular file whose owner and mode fit what it is used for.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace chipcore::core {

class SafeFile {
public:
    enum class Kind {
        // A file of this user that only this user may read or write (keys, logs).
        Private,
        // A setting or resource: this user's or root's, that no one else may write.
        Trusted,
    };

    // An open descriptor (blocking mode restored), or -1 with the reason in `why` and errno set
    // (EPERM when the file is there but refused).
    static int openRead(const std::string& path, Kind kind, std::string* why = nullptr);
    // Appends to `path`, creating it with mode 0600 when missing; Private rules.
    static int openAppend(const std::string& path, std::string* why = nullptr);
    // The whole file, at most `limit` bytes; a larger file is refused.
    static bool read(const std::string& path, Kind kind, std::size_t limit, std::vector<char>& out,
                     std::string* why = nullptr);

    // Creates `path` with mode 0700 when missing and checks it is a real directory of this user
    // (not a link) closed to everyone else; a directory of this user with a wider mode is closed.
    static bool privateDirectory(const std::string& path, std::string* why = nullptr);

    // "mode 0777", "owned by uid 1001", ... : why `st` fails the rules of `kind`, or empty.
    static std::string refusal(const struct stat& st, Kind kind);
};

}  // namespace chipcore::core
