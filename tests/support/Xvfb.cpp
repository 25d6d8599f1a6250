#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

Xvfb::~Xvfb()
{
    Stop();
}

bool Xvfb::Available()
{
    return std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") == 0;
}

bool Xvfb::Start()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (TryStart())
            return true;
        Stop();
    }
    return false;
}

void Xvfb::Stop()
{
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
        m_server = 0;
    }
}

bool Xvfb::TryStart()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    m_server = fork();
    if (m_server == 0) {
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {0};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0)
        return false;
    m_name = ":" + std::to_string(std::atoi(number));
    for (int i = 0; i < 150; ++i) {
        if (Display* x = XOpenDisplay(m_name.c_str())) {
            XCloseDisplay(x);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string Xvfb::Xdotool(const std::string& arguments) const
{
    const std::string command = "DISPLAY=" + m_name + " timeout 10 xdotool " + arguments + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output.substr(0, output.find('\n'));
}

} // namespace TestSupport
