/*
 * Forks a program with a chosen environment and descriptors, then watches it until it is reaped.
 * The forked side applies the options and execs, while the test's side keeps only m_pid. That
 * field is positive from a successful fork until the child has been reaped and 0 otherwise, so
 * WaitForExit and Kill cannot touch a pid the system may have given to another process.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/Eventually.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

void ShowInLanguage(ChildOptions& options, const std::string& language)
{
    options.set["LANG"] = language;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        options.unset.push_back(name);
}

bool ChildProcess::Start(const ChildOptions& options)
{
    // Ends and reaps an earlier child, whose pid the next line would overwrite.
    Kill();
    m_pid = fork();
    if (m_pid < 0) {
        m_pid = 0;
        return false;
    }
    if (m_pid > 0)
        return true;
    if (options.prepare && !options.prepare())
        _exit(70);
    for (const auto& variable : options.set)
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
    // Removal follows setting, so a name in both lists ends up unset.
    for (const std::string& name : options.unset)
        unsetenv(name.c_str());
    if (options.input >= 0)
        dup2(options.input, 0);
    const int output = open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output >= 0)
        dup2(output, 1);
    if (!options.errors.empty()) {
        const int errors = open(options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors >= 0)
            dup2(errors, 2);
    }
    std::vector<char*> argv;
    for (const std::string& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp failed; _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
}

int ChildProcess::WaitForExit(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    // On a timeout m_pid is kept, so the caller can wait again or kill.
    if (!Eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit))
        return -1;
    m_pid = 0;
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
}

} // namespace TestSupport
