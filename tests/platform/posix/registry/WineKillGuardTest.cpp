// While a writer holds Wine's lock, an interrupt from anyone but a
// wineserver does what the process had it do before: the default ends
// the process, an ignored one stays ignored, a handler runs (once, if it
// asked for that). The wineserver's own is in the Wine suites.
#include "platform/posix/registry/WineKillGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using posix_registry::WineKillGuard;

namespace {

volatile sig_atomic_t g_handled = 0;
void CountInterrupt(int)
{
    ++g_handled;
}
void CountInterruptWithInfo(int, siginfo_t*, void*)
{
    ++g_handled;
}

// Runs body in a child; its wait status.
int InChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

void SetInterrupt(void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(SIGINT, &action, nullptr);
}

TEST(WineKillGuard, AnyoneElsesInterruptDoesWhatItDidBefore)
{
    // The default: the process ends by the signal, guard or not.
    int status = InChild([] {
        SetInterrupt(SIG_DFL, 0);
        WineKillGuard guard;
        raise(SIGINT);
        return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;

    // Ignored, also with SA_SIGINFO left in its flags (as a one-shot
    // handler leaves them once it ran): still ignored.
    for (const int flags : {0, int(SA_SIGINFO)}) {
        status = InChild([flags] {
            SetInterrupt(SIG_IGN, flags);
            WineKillGuard guard;
            raise(SIGINT);
            return 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "flags " << flags << ": " << status;
    }

    // A handler runs for each; with SA_RESETHAND once, and then the default
    // ends the process, also once the guard is gone.
    status = InChild([] {
        SetInterrupt(CountInterrupt, 0);
        {
            WineKillGuard guard;
            raise(SIGINT);
            raise(SIGINT);
        }
        raise(SIGINT);
        return g_handled == 3 ? 0 : 10 + g_handled;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    status = InChild([] {
        struct sigaction action = {};
        action.sa_sigaction = CountInterruptWithInfo;
        action.sa_flags = SA_SIGINFO | SA_RESETHAND;
        sigaction(SIGINT, &action, nullptr);
        WineKillGuard guard;
        raise(SIGINT);
        if (g_handled != 1)
            return 10 + g_handled;
        raise(SIGINT);
        return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

TEST(WineKillGuard, AHandlerSetWhileHeldStaysAndTheOldOneComesBackAfter)
{
    const int status = InChild([] {
        SetInterrupt(CountInterrupt, 0);
        {
            WineKillGuard guard;
            WineKillGuard nested;
        }
        // Back to the handler once the last guard is gone.
        raise(SIGINT);
        if (g_handled != 1)
            return 10;
        {
            WineKillGuard guard;
            SetInterrupt(SIG_IGN, 0);
        }
        struct sigaction now = {};
        sigaction(SIGINT, nullptr, &now);
        return now.sa_handler == SIG_IGN ? 0 : 11;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
