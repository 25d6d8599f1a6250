// A stand-in for a running wineserver, for the tests of the store's look
// for servers: a process that names itself as told, works in a folder and
// holds there what a server holds, the fcntl write lock on byte 0 of "lock".
#pragma once

#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace TestSupport {

class FakeServer {
public:
    // Forks the process and waits until it holds the lock (or, without
    // holdsLock, has made the lock file); folder is made when missing. With
    // another user, it gives up root after taking the lock. With workIn, it
    // then works in that folder instead, as a server does while it loads or
    // saves the registry (in the prefix folder), the lock file kept open.
    FakeServer(const std::string& name, const std::string& folder, bool holdsLock, uid_t user = ::getuid(),
               const std::string& workIn = std::string());
    // A process that waits, under the test program's name, until told to
    // become the server (BecomeServer), as Wine forks the server's process
    // before it execs the server: a process older than the server it is.
    struct Later {};
    FakeServer(Later, const std::string& name, const std::string& folder, bool holdsLock);
    // Tells it to, and waits until it is ready.
    void BecomeServer();
    // Kills the process and reaps it.
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }
    // Its root folder as this process reaches it (its folders below).
    std::string Root() const { return "/proc/" + std::to_string(m_pid) + "/root"; }
    // Ends it now (the destructor then has nothing left to do).
    void Stop();

private:
    void Start(const std::string& name, const std::string& folder, bool holdsLock, uid_t user,
               const std::string& workIn, bool later);

    pid_t m_pid = -1;
    bool m_ready = false;
    int m_go = -1, m_readySignal = -1; // for BecomeServer
};

} // namespace TestSupport
