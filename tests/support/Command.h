// Shell commands for the tests: their exit status and what they printed,
// and the one way a text becomes a shell word.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace TestSupport {

struct CommandResult {
    int status = -1; // the exit status; 128 + n when killed by signal n
    std::string output;
};

inline int ExitStatus(int waitStatus)
{
    if (waitStatus == -1)
        return -1;
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// What the command wrote on standard output, and on standard error too
// unless withErrors is false (then its errors go where the test's go).
inline CommandResult RunCommand(const std::string& command, bool withErrors = true)
{
    CommandResult result;
    FILE* pipe = popen((withErrors ? command + " 2>&1" : command).c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    result.status = ExitStatus(pclose(pipe));
    return result;
}

// Runs the command with the test's own output; its exit status.
inline int Shell(const std::string& command)
{
    return ExitStatus(std::system(command.c_str()));
}

// A text as one shell word.
inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace TestSupport
