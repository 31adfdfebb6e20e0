// Events for the administrator in the operating system's log (facility LOG_LOCAL1).
#pragma once

#include <string>

#if defined(__GNUC__)
#define CHIPCORE_EVENT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define CHIPCORE_EVENT_PRINTF(f, a)
#endif

namespace chipcore::eventlog {

// Where LogEvent entries go. The default sends them to syslog; tests install their own.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    // The identity must stay valid until close.
    virtual void open(const char* identity, int options, int facility) = 0;
    // The message is text, never a format.
    virtual void write(int priority, const char* message) = 0;
    virtual void close() = 0;
};

// Installs the sink every LogEvent uses from then on; null gives back the system log. The sink
// must outlive its use.
void setSystemLog(SystemLog* sink);
SystemLog& systemLog();

class LogEvent {
public:
    enum Type : int32_t { Error = 0, Warning = 1, Information = 2 };

    // Opens the log under the identity (converted to narrow text, which the object keeps).
    explicit LogEvent(const std::wstring& identity);
    ~LogEvent();

    LogEvent(const LogEvent&) = delete;
    LogEvent& operator=(const LogEvent&) = delete;

    void open();
    void close();

    // One entry at the priority of the kind; always true.
    bool writeErrorEvent(const char* format, ...) CHIPCORE_EVENT_PRINTF(2, 3);
    bool writeWarningEvent(const char* format, ...) CHIPCORE_EVENT_PRINTF(2, 3);
    bool writeInformationEvent(const char* format, ...) CHIPCORE_EVENT_PRINTF(2, 3);
    // The text as it stands: 0 LOG_ERR, 1 LOG_WARNING, anything else LOG_NOTICE; always true.
    bool write(Type type, const std::string& text);

private:
    std::wstring identity;
    std::string narrowIdentity;
};

}  // namespace chipcore::eventlog
