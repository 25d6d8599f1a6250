// The fake server's process: named with prctl, its lock taken as Wine takes
// it (a classic fcntl lock, which names its holder's pid).
#include "tests/support/FakeServer.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace TestSupport {

FakeServer::FakeServer(const std::string& name, const std::string& folder, bool holdsLock, uid_t user,
                       const std::string& workIn)
{
    Start(name, folder, holdsLock, user, workIn, false);
}

FakeServer::FakeServer(Later, const std::string& name, const std::string& folder, bool holdsLock)
{
    Start(name, folder, holdsLock, ::getuid(), std::string(), true);
}

void FakeServer::Start(const std::string& name, const std::string& folder, bool holdsLock, uid_t user,
                       const std::string& workIn, bool later)
{
    std::filesystem::create_directories(folder);
    // The child reports over `ready` once it is set up; `go` carries the start signal the other
    // way and exists only for a delayed start.
    int ready[2], go[2] = {-1, -1};
    if (pipe(ready) != 0 || (later && pipe(go) != 0))
        return;
    m_pid = fork();
    if (m_pid == 0) {
        close(ready[0]);
        if (later) {
            // With its own copy of the write end closed, the child reads end-of-file and exits if
            // the test closes `go` without sending a byte.
            close(go[1]);
            char byte = 0;
            if (read(go[0], &byte, 1) != 1)
                _exit(1);
        }
        // Linux keeps at most 15 bytes of this name and cuts off the rest.
        prctl(PR_SET_NAME, name.c_str());
        if (chdir(folder.c_str()) != 0)
            _exit(1);
        // The relative path depends on the chdir above. The descriptor stays open because closing
        // it would release the process's fcntl lock.
        const int lock = open("lock", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 1;
        // The child takes the lock itself, since fcntl locks are not inherited across fork.
        if (lock < 0 || (holdsLock && fcntl(lock, F_SETLK, &range) != 0))
            _exit(1);
        // Follows the open and lock, which may need the original user's rights to the folder.
        if (user != ::getuid() && setresuid(user, user, user) != 0)
            _exit(1);
        if (!workIn.empty() && chdir(workIn.c_str()) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        for (;;)
            pause();
    }
    // Without this close, the read below would block forever if the child exited early; now it
    // returns 0 and m_ready stays false.
    close(ready[1]);
    if (later) {
        close(go[0]);
        m_go = go[1];
        m_readySignal = ready[0];
        return;
    }
    char byte = 0;
    m_ready = m_pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

void FakeServer::BecomeServer()
{
    // Nothing to do for a server started at once, already told, or stopped.
    if (m_go < 0)
        return;
    char byte = 0;
    m_ready = m_pid > 0 && write(m_go, "g", 1) == 1 && read(m_readySignal, &byte, 1) == 1;
    close(m_go);
    close(m_readySignal);
    m_go = m_readySignal = -1;
}

FakeServer::~FakeServer()
{
    Stop();
}

void FakeServer::Stop()
{
    for (int* fd : {&m_go, &m_readySignal})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // Makes a second Stop, such as the destructor's, harmless: it cannot signal a reused pid.
    m_pid = -1;
}

} // namespace TestSupport
