// The SIGINT handler of the lock's holders, installed while one holds it.
#include "WineKillGuard.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace posix_registry {

namespace {

std::mutex g_mutex;
int g_holders = 0;
struct sigaction g_previous; // what SIGINT did before the first holder

// "/proc/<pid>/exe" without snprintf, which a handler may not call.
void ExeLinkOf(pid_t pid, char* out)
{
    char digits[16];
    int count = 0;
    for (unsigned long value = (unsigned long)pid; count == 0 || value; value /= 10)
        digits[count++] = char('0' + value % 10);
    std::strcpy(out, "/proc/");
    char* at = out + 6;
    while (count)
        *at++ = digits[--count];
    std::strcpy(at, "/exe");
}

// Whether pid runs a wineserver (wineserver, wineserver64, a runner's own):
// what its executable is named, as /proc tells. Only calls a signal
// handler may make.
bool RunsWineServer(pid_t pid)
{
    char link[40];
    ExeLinkOf(pid, link);
    char target[512];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char* name = std::strrchr(target, '/');
    name = name ? name + 1 : target;
    return std::strncmp(name, "wineserver", 10) == 0;
}

void OnInterrupt(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (info && info->si_code == SI_USER && info->si_pid != getpid() && RunsWineServer(info->si_pid)) {
        errno = savedErrno;
        return; // meant for the prefix's server: the lock's holder is not one
    }
    // Anyone else's interrupt, as it would have gone without the guard.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler == SIG_DFL) {
        sigaction(SIGINT, &g_previous, nullptr);
        raise(SIGINT); // taken when this handler returns
    } else if (g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    }
    errno = savedErrno;
}

} // namespace

WineKillGuard::WineKillGuard()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_holders++ > 0)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnInterrupt;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_previous);
}

WineKillGuard::~WineKillGuard()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_holders == 0)
        sigaction(SIGINT, &g_previous, nullptr);
}

} // namespace posix_registry
