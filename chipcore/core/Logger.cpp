#include "chipcore/core/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "chipcore/core/Process.h"
#include "chipcore/core/SafeFile.h"

extern "C" {
#include <safeclib/safe_str_lib.h>
}

namespace chipcore::core {

namespace {

constexpr std::size_t kPrefixReserve = 65;
constexpr std::size_t kBareReserve = 6;
constexpr char kBuildError[] = "Error building log";

// True when every conversion of the format is one that safeclib formats as the C library does.
// It prints %p, %g and %a its own way and mishandles wide strings (%ls, %lc).
bool safeclibFormats(const char* format) {
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '.')) ++p;
        bool wide = false;
        while (*p && std::strchr("hlzjt", *p)) wide = wide || *p++ == 'l';
        if (*p == '\0') return false;
        if (std::strchr("diouxXfeE%", *p)) continue;
        if ((*p == 's' || *p == 'c') && !wide) continue;
        return false;
    }
    return true;
}

// Formats into [dest, dest + size) with safeclib's bounded function where it can take the text;
// the C library's bounded function covers what safeclib refuses (sizes above its limit,
// conversions it does not handle, null strings). Returns the length written, or -1.
int boundedFormat(char* dest, std::size_t size, const char* format, va_list args) {
    if (size == 0) return -1;
    va_list copy;
    va_copy(copy, args);
    int n = -1;
    if (size <= RSIZE_MAX_STR && safeclibFormats(format)) n = vsnprintf_s(dest, size, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < size) return n;
    va_copy(copy, args);
    n = std::vsnprintf(dest, size, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    if (static_cast<std::size_t>(n) >= size) return static_cast<int>(size - 1);
    return n;
}

int measure(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return n;
}

}  // namespace

Logger::Logger() = default;

Logger::Logger(const char* directory, const char* /*name*/, int level) : m_level(level) {
    if (m_level == 0) return;
    char pid[16];
    std::snprintf(pid, sizeof pid, "_%08x.log", static_cast<unsigned>(Process::getProcessId()));
    const std::string path = std::string(directory ? directory : "") + "/" + Process::getExeName() + pid;
    // Never through a symbolic link, never blocking on what is at the name, and only a plain
    // file of ours that nobody else may read or write: the trace holds what the user does.
    // A path that is too long is refused whole, never cut.
    std::string why;
    int fd = -1;
    if (path.size() >= PATH_MAX)
        why = "name too long";
    else
        fd = SafeFile::openAppend(path, &why);
    if (fd >= 0) {
        m_file = ::fdopen(fd, "a");
        if (m_file == nullptr) ::close(fd);
    }
    if (m_file == nullptr) {
        m_level = 0;
        const std::string shown = path.size() > 300 ? path.substr(0, 300) + "..." : path;
        std::fprintf(stderr, "corvex: log file %s refused (%s); no log is written\n", shown.c_str(),
                     why.empty() ? "cannot be opened" : why.c_str());
    }
}

Logger::~Logger() {
    if (m_file) std::fclose(m_file);
}

void Logger::writeLine(const char* data, std::size_t size) {
    std::lock_guard<std::mutex> guard(m_writeLock);
    std::fwrite(data, 1, size, m_file);
    std::fflush(m_file);
}

void Logger::log(const char* tag, const char* format, va_list args) {
    if (m_file == nullptr) return;
    int n = measure(format, args);
    const bool formatFailed = n < 0;
    if (formatFailed) n = static_cast<int>(sizeof(kBuildError) - 1);
    const std::size_t size = static_cast<std::size_t>(n) + kPrefixReserve;
    std::vector<char> buf(size);

    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);

    // The prefix is built apart: it is short, and safeclib refuses destination sizes above its limit.
    char prefix[kPrefixReserve];
    std::size_t pos = std::strftime(prefix, sizeof(prefix), "%H:%M:%S", &local);
    int w = sprintf_s(prefix + pos, sizeof(prefix) - pos, ".%03d ", static_cast<int>(ts.tv_nsec / 1000000));
    if (w > 0) pos += static_cast<std::size_t>(w);
    w = sprintf_s(prefix + pos, sizeof(prefix) - pos, "(Thread = %08x) ", Process::getThreadId());
    if (w > 0) pos += static_cast<std::size_t>(w);
    std::memcpy(buf.data(), prefix, pos);
    if (tag != nullptr && std::strcmp(tag, "T") == 0) buf[pos++] = '\t';

    if (formatFailed) {
        std::memcpy(buf.data() + pos, kBuildError, sizeof(kBuildError) - 1);
        pos += sizeof(kBuildError) - 1;
    } else {
        const int t = boundedFormat(buf.data() + pos, size - pos, format, args);
        if (t > 0) pos += static_cast<std::size_t>(t);
    }
    // Room for the line feed and the terminating zero, with one byte to spare.
    if (pos + 3 > size) {
        writeLine(kBuildError, sizeof(kBuildError) - 1);
        return;
    }
    buf[pos++] = '\n';
    buf[pos] = '\0';
    writeLine(buf.data(), pos);
}

void Logger::logParameter(const char* /*tag*/, const char* format, va_list args) {
    if (m_file == nullptr) return;
    const int n = measure(format, args);
    if (n < 0) return;
    const std::size_t size = static_cast<std::size_t>(n) + kBareReserve;
    std::vector<char> buf(size);
    std::size_t pos = 0;
    if (n > 0) {
        const int t = boundedFormat(buf.data(), size, format, args);
        if (t < 0) return;
        pos = static_cast<std::size_t>(t);
    }
    buf[pos++] = '\n';
    buf[pos] = '\0';
    writeLine(buf.data(), pos);
}

#define CHIPCORE_LOGGER_MEMBER(fn, lvl, tag)   \
    void Logger::fn(const char* format, ...) { \
        if (!enabled(lvl)) return;             \
        va_list args;                          \
        va_start(args, format);                \
        log(tag, format, args);                \
        va_end(args);                          \
    }

CHIPCORE_LOGGER_MEMBER(logFatal, Fatal, "F")
CHIPCORE_LOGGER_MEMBER(logError, Error, "E")
CHIPCORE_LOGGER_MEMBER(logWarning, Warning, "W")
CHIPCORE_LOGGER_MEMBER(logInfo, Info, "I")
CHIPCORE_LOGGER_MEMBER(logDebug, Debug, "D")
CHIPCORE_LOGGER_MEMBER(logTrace, Trace, "T")

void Logger::logParameterInfo(const char* format, ...) {
    if (!enabled(Info)) return;
    va_list args;
    va_start(args, format);
    logParameter("I", format, args);
    va_end(args);
}

#define CHIPCORE_LOGGER_STATIC(fn, lvl, tag)                    \
    void Logger::fn(Logger* logger, const char* format, ...) {  \
        if (logger == nullptr || !logger->enabled(lvl)) return; \
        va_list args;                                           \
        va_start(args, format);                                 \
        logger->log(tag, format, args);                         \
        va_end(args);                                           \
    }

CHIPCORE_LOGGER_STATIC(fatal, Fatal, "F")
CHIPCORE_LOGGER_STATIC(error, Error, "E")
CHIPCORE_LOGGER_STATIC(warning, Warning, "W")
CHIPCORE_LOGGER_STATIC(info, Info, "I")
CHIPCORE_LOGGER_STATIC(debug, Debug, "D")
CHIPCORE_LOGGER_STATIC(trace, Trace, "T")

void Logger::parameterInfo(Logger* logger, const char* format, ...) {
    if (logger == nullptr || !logger->enabled(Info)) return;
    va_list args;
    va_start(args, format);
    logger->logParameter("I", format, args);
    va_end(args);
}

}  // namespace chipcore::core
