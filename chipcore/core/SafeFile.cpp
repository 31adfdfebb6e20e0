#include "chipcore/core/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace chipcore::core {

namespace {

std::string openError(int error) {
    switch (error) {
        case ELOOP:
            return "a symbolic link";
        case ENXIO:
            return "not a regular file";
        case ENAMETOOLONG:
            return "name too long";
        default:
            return std::strerror(error);
    }
}

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Checks an open descriptor and takes it out of non-blocking mode; closes it when refused.
int checked(int fd, SafeFile::Kind kind, std::string* why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        setWhy(why, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    const std::string refused = SafeFile::refusal(st, kind);
    if (!refused.empty()) {
        setWhy(why, refused);
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        setWhy(why, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string SafeFile::refusal(const struct stat& st, Kind kind) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const uid_t me = ::geteuid();
    if (st.st_uid != me && (kind == Kind::Private || st.st_uid != 0))
        return "owned by uid " + std::to_string(st.st_uid);
    if (kind == Kind::Private && (st.st_mode & 077) != 0) return "mode " + octal(st.st_mode) + ", open to others";
    if (kind == Kind::Trusted && (st.st_mode & 002) != 0) return "mode " + octal(st.st_mode) + ", writable by all";
    return {};
}

int SafeFile::openRead(const std::string& path, Kind kind, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        setWhy(why, openError(errno));
        return -1;
    }
    return checked(fd, kind, why);
}

int SafeFile::openAppend(const std::string& path, std::string* why) {
    // A FIFO without a reader is ENXIO here; with one, fstat refuses it.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        setWhy(why, openError(errno));
        return -1;
    }
    return checked(fd, Kind::Private, why);
}

bool SafeFile::read(const std::string& path, Kind kind, std::size_t limit, std::vector<char>& out,
                    std::string* why) {
    out.clear();
    const int fd = openRead(path, kind, why);
    if (fd < 0) return false;
    bool ok = true;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setWhy(why, std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            setWhy(why, "larger than " + std::to_string(limit) + " bytes");
            errno = EFBIG;
            ok = false;
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    const int error = errno;
    ::close(fd);
    if (!ok) {
        out.clear();
        errno = error;
    }
    return ok;
}

bool SafeFile::privateDirectory(const std::string& path, std::string* why) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            setWhy(why, "a symbolic link");
        else
            setWhy(why, error == ENOTDIR ? "not a directory" : std::strerror(error));
        errno = error == ENOENT ? ENOENT : EPERM;
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        setWhy(why, std::strerror(errno));
    } else if (st.st_uid != ::geteuid()) {
        setWhy(why, "owned by uid " + std::to_string(st.st_uid));
        ok = false;
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        setWhy(why, "mode " + octal(st.st_mode) + " cannot be closed");
        ok = false;
    }
    ::close(fd);
    if (!ok) errno = EPERM;
    return ok;
}

}  // namespace chipcore::core
