/*
 * Formats administrator events and passes them to a replaceable sink, syslog unless another is
 * installed. The three printf-style methods share writeFormatted, whereas write sends its text
 * unformatted. Each call fetches the sink through systemLog(), so a sink installed between open
 * and close receives the later calls without having seen the open.
 */
#include "chipcore/datamodel/eventlog/LogEvent.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <safeclib/safe_str_lib.h>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/IntBuffer.h"

namespace chipcore::eventlog {

namespace {

constexpr int kOptions = LOG_CONS | LOG_NDELAY | LOG_PID;
constexpr int kFacility = LOG_LOCAL1;

class Syslog : public SystemLog {
public:
    void open(const char* identity, int options, int facility) override {
        ::openlog(identity, options, facility);
    }
    // The fixed "%s" keeps percent signs in the message from being read as conversions.
    void write(int priority, const char* message) override { ::syslog(priority, "%s", message); }
    void close() override { ::closelog(); }
};

Syslog& defaultLog() {
    static Syslog log;
    return log;
}

std::atomic<SystemLog*> installed{nullptr};

int priorityOf(LogEvent::Type type) {
    switch (type) {
        case LogEvent::Error:
            return LOG_ERR;
        case LogEvent::Warning:
            return LOG_WARNING;
        default:
            return LOG_NOTICE;
    }
}

// Formats into a zeroed buffer of the measured size, hands the text over and zeroes it again.
void writeFormatted(int priority, const char* format, va_list args) {
    if (!format) format = "";
    // A va_list is used up by one formatting pass, so each pass runs on its own copy. The first
    // only measures: "%d" with 42 gives 2, and the buffer takes 3 to fit the terminator.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
    va_list copy;
    va_copy(copy, args);
    int written = -1;
    // Past RSIZE_MAX_STR the bounded call is skipped and written stays -1, which sends the text to
    // the fallback below.
    if (text.size() <= RSIZE_MAX_STR) written = vsnprintf_s(text.data(), text.size(), format, copy);
    va_end(copy);
    if (written != length) {
        // Conversions the bounded formatter refuses (a null string, %p) go to the C library's.
        va_copy(copy, args);
        std::vsnprintf(text.data(), text.size(), format, copy);
        va_end(copy);
    }
    systemLog().write(priority, text.data());
    core::secureErase(text);
}

}  // namespace

void setSystemLog(SystemLog* sink) {
    installed.store(sink);
}

SystemLog& systemLog() {
    SystemLog* sink = installed.load();
    return sink ? *sink : defaultLog();
}

LogEvent::LogEvent(const std::wstring& identity)
    : identity(identity), narrowIdentity(core::toString(identity)) {
    open();
}

LogEvent::~LogEvent() {
    close();
}

void LogEvent::open() {
    // openlog keeps the pointer instead of copying the string, so the narrow text has to be a
    // member that lives until close.
    systemLog().open(narrowIdentity.c_str(), kOptions, kFacility);
}

void LogEvent::close() {
    systemLog().close();
}

bool LogEvent::writeErrorEvent(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeFormatted(LOG_ERR, format, args);
    va_end(args);
    return true;
}

bool LogEvent::writeWarningEvent(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeFormatted(LOG_WARNING, format, args);
    va_end(args);
    return true;
}

bool LogEvent::writeInformationEvent(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeFormatted(LOG_NOTICE, format, args);
    va_end(args);
    return true;
}

bool LogEvent::write(Type type, const std::string& text) {
    systemLog().write(priorityOf(type), text.c_str());
    return true;
}

}  // namespace chipcore::eventlog
