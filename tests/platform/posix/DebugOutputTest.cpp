// OutputDebugStringA on Linux: to standard error when that is a terminal,
// nowhere when it is a pipe or a file.
#include "platform/Win32.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Standard error pointed at another descriptor while the object lives.
class RedirectedStandardError {
public:
    explicit RedirectedStandardError(int fd) : m_saved(dup(2)) { dup2(fd, 2); }
    ~RedirectedStandardError()
    {
        dup2(m_saved, 2);
        close(m_saved);
    }

private:
    int m_saved;
};

// What is waiting on fd, without blocking.
std::string Pending(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    return out;
}

} // namespace

TEST(DebugOutput, GoesToATerminalOnly)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        RedirectedStandardError redirected(terminal);
        OutputDebugStringA("to the terminal");
        OutputDebugStringA(nullptr);
    }
    usleep(20000);
    EXPECT_EQ(Pending(master), "to the terminal");
    close(terminal);
    close(master);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    {
        RedirectedStandardError redirected(pipeEnds[1]);
        OutputDebugStringA("not to a pipe");
    }
    EXPECT_EQ(Pending(pipeEnds[0]), "");
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}
