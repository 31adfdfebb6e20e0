// Names of machine-wide objects (named-mutex key files, shared-memory
// regions). Every object is private to the effective user: its name carries
// the user id and any caller-supplied part is escaped and bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chipcore::core {

class IpcName {
public:
    // Longest escaped component; longer ones are cut and end in a hash of the full name.
    static constexpr std::size_t kMaxComponent = 200;

    // Only [A-Za-z0-9_-] pass unchanged; every other byte becomes "%XX", so the
    // result holds no '/' and no '.', and distinct short names stay distinct.
    static std::string safeComponent(std::string_view name);

    // "/tmp/corvex-<euid>": where the per-user directory of the key files normally is.
    static std::string defaultUserDirectory();

    // The per-user directory of the key files: the default one, or when that is not a real
    // directory of this user (another user made it first, or a link), the first directory of this
    // user in the series "/tmp/corvex-<euid>-1", "-2", ... whatever the process's environment, or
    // where that one's link "folder" points ("corvex" in the runtime directory of the process that
    // made it). When the user has none of them, the first free one is made, linked to "corvex" in
    // $XDG_RUNTIME_DIR when this process has a private one. Only when all of the series are taken,
    // a fresh one "/tmp/corvex-<euid>-XXXXXX" of this process, removed by releaseUserDirectory()
    // or by a later process of the user once this one ended. Chosen once per user id.
    static std::string userDirectory();
    // Why the default directory is not used; empty when it is.
    static std::string userDirectoryNote();
    // False when the directory is a folder of this process alone (every one of the series taken):
    // what is kept there is not seen by the user's other processes.
    static bool userDirectoryShared();

    // Removes the directory of this process alone, if it uses one (and made it: not a child of
    // the process that did); until ensureUserDirectory() chooses again, userDirectory() answers
    // the removed name and makes nothing. Nothing otherwise.
    static void releaseUserDirectory();

    // Tests: called at each step of making a folder of this process alone ("staged",
    // "owner-made", "locked", "renamed").
    static void setStepHook(void (*hook)(const char* step));

    // Creates the per-user directory with mode 0700 when missing and checks it is a real
    // directory of this user (choosing another one as above when not). False on failure
    // (errno is set).
    static bool ensureUserDirectory();

    // The key file of a named mutex: userDirectory() + "/" + safeComponent(name).
    static std::string mutexKeyPath(std::string_view name);

    // The POSIX shared-memory name of a region: "/corvex-<euid>-" + safeComponent(name) beside
    // the default directory; with another directory, a tag of that directory follows the dash.
    static std::string sharedMemoryName(std::string_view name);
};

}  // namespace chipcore::core
