// Leveled per-process log file: one flushed line per call, stamped with the time of day
// (milliseconds) and the calling thread's id.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>

#if defined(__GNUC__)
#define CHIPCORE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define CHIPCORE_PRINTF(f, a)
#endif

namespace chipcore::core {

class Logger {
public:
    enum Level { Silent = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

    // A logger without a file: writes nothing.
    Logger();
    // Opens "<directory>/<executable name>_<pid as %08x>.log" for appending unless the level is 0;
    // when the file cannot be opened, the path is too long, or a file already there is not a plain
    // file of this user closed to group and others, the level becomes 0 and one line on standard
    // error says why. The name is a label only.
    Logger(const char* directory, const char* name, int level);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    int getLevel() const { return m_level; }

    void logFatal(const char* format, ...) CHIPCORE_PRINTF(2, 3);
    void logError(const char* format, ...) CHIPCORE_PRINTF(2, 3);
    void logWarning(const char* format, ...) CHIPCORE_PRINTF(2, 3);
    void logInfo(const char* format, ...) CHIPCORE_PRINTF(2, 3);
    void logDebug(const char* format, ...) CHIPCORE_PRINTF(2, 3);
    void logTrace(const char* format, ...) CHIPCORE_PRINTF(2, 3);
    // The formatted text and a line end, without time or thread (detail lines), at level 4 or above.
    void logParameterInfo(const char* format, ...) CHIPCORE_PRINTF(2, 3);

    // One prefixed line; the tag "T" puts a tab before the text. No level check.
    void log(const char* tag, const char* format, va_list args);
    // The bare formatted text and a line end; the tag is not used. No level check.
    void logParameter(const char* tag, const char* format, va_list args);

    // The same calls through a logger pointer that may be null (then nothing is written).
    static void fatal(Logger* logger, const char* format, ...) CHIPCORE_PRINTF(2, 3);
    static void error(Logger* logger, const char* format, ...) CHIPCORE_PRINTF(2, 3);
    static void warning(Logger* logger, const char* format, ...) CHIPCORE_PRINTF(2, 3);
    static void info(Logger* logger, const char* format, ...) CHIPCORE_PRINTF(2, 3);
    static void debug(Logger* logger, const char* format, ...) CHIPCORE_PRINTF(2, 3);
    static void trace(Logger* logger, const char* format, ...) CHIPCORE_PRINTF(2, 3);
    static void parameterInfo(Logger* logger, const char* format, ...) CHIPCORE_PRINTF(2, 3);

    // Whether a line of this level would be written (callers skip building costly texts).
    static bool writes(const Logger* logger, int level) { return logger != nullptr && logger->enabled(level); }

private:
    bool enabled(int level) const { return m_file != nullptr && m_level >= level; }
    void writeLine(const char* data, std::size_t size);

    FILE* m_file = nullptr;
    int m_level = 0;
    std::mutex m_writeLock;
};

}  // namespace chipcore::core
