// The link between two starts of the manager by one user: the first listens on a local socket
// of its own (the abstract namespace, the name carrying the user id and the home directory the
// instance lock lives in), the second asks it there to bring its window to the front. Either
// side talks only to a peer of the same user (SO_PEERCRED); nothing but the one request passes.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace corvex::manager {

class RunningInstance {
public:
    // home: the directory of the instance lock (two homes, two instances).
    explicit RunningInstance(std::string home);
    ~RunningInstance();
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    // Listens for the next starts; raise runs on the listening thread for each request of this
    // user. False when the name could not be taken (the instance then runs without it).
    bool listen(std::function<void()> raise);
    // Asks the running instance to come to the front; true once it acknowledged.
    bool askToRaise() const;

private:
    void serve();
    std::string m_name;
    int m_socket = -1;
    int m_stopPipe[2] = {-1, -1};
    std::function<void()> m_raise;
    std::thread m_thread;
};

}  // namespace corvex::manager
