/*
 * Reads and writes the language through wxFileConfig, but reads the module name from the user's
 * file on its own. moduleFrom opens that file once and takes type, owner, mode and content from
 * the same descriptor, so the checks concern the very file that named the module. The reason in
 * refused is filled only when a module was named and turned down.
 */
#include "manager/UserPreference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/sstream.h>

namespace corvex::manager {

UserPreference::UserPreference()
    : m_config(std::make_unique<wxFileConfig>("corvex_manager", wxEmptyString, wxEmptyString, wxEmptyString,
                                              wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE,
                                              wxConvAuto())) {}

UserPreference::~UserPreference() = default;

int UserPreference::getLanguage() {
    long value = 0;
    if (!m_config->Read("Language", &value)) return 0;
    return static_cast<int>(value);
}

void UserPreference::setLanguage(int language) {
    m_config->Write("Language", static_cast<long>(language));
}

std::string UserPreference::getModule(std::string& refused) {
    const wxString path = wxFileConfig::GetLocalFileName("corvex_manager");
    return moduleFrom(path.ToStdString(wxConvFile), ::getuid(), ::geteuid(), refused);
}

std::string UserPreference::moduleFrom(const std::string& path, unsigned realUid, unsigned effectiveUid,
                                       std::string& refused) {
    refused.clear();
    // A symbolic link as the last path component fails to open, and O_NONBLOCK keeps a FIFO
    // without a writer from blocking here before the type is checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st{};
    std::string text;
    // A file of 1048576 bytes or more is not read at all.
    bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20);
    if (readable) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!readable) return {};
    wxStringInputStream stream(wxString::FromUTF8(text.data(), text.size()));
    wxFileConfig config(stream, wxConvUTF8);
    wxString value;
    if (!config.Read("Module", &value)) return {};
    const std::string module = value.Trim(true).Trim(false).ToStdString(wxConvUTF8);
    if (module.empty()) return {};
    // Either id being 0 is enough to refuse. Then both ids must equal the owner, and mode 0664 is
    // refused for its group write bit while 0644 passes.
    if (realUid == 0 || effectiveUid == 0)
        refused = "the preference Module is not taken for root";
    else if (st.st_uid != realUid || st.st_uid != effectiveUid)
        refused = "the preference file naming Module belongs to another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        refused = "the preference file naming Module can be written by other users";
    return refused.empty() ? module : std::string();
}

}  // namespace corvex::manager
