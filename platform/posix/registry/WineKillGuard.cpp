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
    // Anyone else's interrupt, as it would have gone without the guard. The
    // handler field is read first: with SA_SIGINFO left set, a disposition
    // reset by SA_RESETHAND is SIG_DFL all the same.
    const struct sigaction previous = g_previous;
    if (previous.sa_handler == SIG_DFL) {
        sigaction(SIGINT, &previous, nullptr);
        raise(SIGINT); // taken when this handler returns
    } else if (previous.sa_handler != SIG_IGN) {
        if (previous.sa_flags & SA_RESETHAND) {
            // A handler for one interrupt only: the next one, and what the
            // guard puts back, is the default.
            g_previous.sa_handler = SIG_DFL;
            g_previous.sa_flags &= ~(SA_SIGINFO | SA_RESETHAND);
        }
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(signal, info, context);
        else
            previous.sa_handler(signal);
    }
    errno = savedErrno;
}

} // namespace

WineKillGuard::WineKillGuard()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_holders++ > 0)
        return;
    // What SIGINT does now is known before the handler can run.
    sigaction(SIGINT, nullptr, &g_previous);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnInterrupt;
    // The previous handler's restarts, mask and stack, so that the threads
    // it interrupts see what they saw.
    action.sa_flags = SA_SIGINFO | (g_previous.sa_flags & (SA_RESTART | SA_NODEFER | SA_ONSTACK));
    action.sa_mask = g_previous.sa_mask;
    sigaction(SIGINT, &action, nullptr);
}

WineKillGuard::~WineKillGuard()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_holders > 0)
        return;
    // A handler someone set meanwhile stays.
    struct sigaction current;
    if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == OnInterrupt)
        sigaction(SIGINT, &g_previous, nullptr);
}

} // namespace posix_registry
