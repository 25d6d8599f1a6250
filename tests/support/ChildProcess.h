// A program a test starts and watches: its environment, where its output
// goes, a bounded wait for its end; killed if the test leaves it running.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

struct ChildOptions {
    std::vector<std::string> arguments; // the program, then its arguments; looked up on PATH
    std::map<std::string, std::string> set;  // environment variables to set
    std::vector<std::string> unset;          // and to remove
    std::string output = "/dev/null";        // standard output, a file (truncated)
    std::string errors;                      // standard error; empty: the test's own
    int input = -1;                          // a descriptor for standard input; -1: the test's own
    // Runs in the child before the program (to take another user's ids,
    // say); false ends the child with status 70.
    std::function<bool()> prepare;
};

// The environment of a program shown in a language: LANG, and none of the
// variables that would override it.
void ShowInLanguage(ChildOptions& options, const std::string& language);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // false when it could not be forked (one that cannot be run ends with 127).
    bool Start(const ChildOptions& options);
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Its exit status once it has ended within the limit (128 + n when
    // signal n ended it); -1 when it is still running.
    int WaitForExit(std::chrono::milliseconds limit);
    // Kills it and waits for it; nothing when it is not running.
    void Kill();

private:
    pid_t m_pid = 0;
};

} // namespace TestSupport
