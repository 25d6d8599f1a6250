// Code of a test run as the ordinary user (uid and gid 65534, no groups) in
// a forked child, for what root is never refused: a file's permissions, the
// processes and /proc files of other users. Needs root.
#pragma once

#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

const uid_t kOrdinaryUser = 65534;

// body's result as the child's exit status; 70 when the user could not be
// taken, 128 + the signal when the child was killed.
inline int RunAsOrdinaryUser(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 ||
            setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0)
            _exit(70);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The text body made as the ordinary user; "child ended with N" when it
// could not hand it back.
inline std::string TextAsOrdinaryUser(const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const int status = RunAsOrdinaryUser([&] {
        close(channel[0]);
        const std::string text = body();
        const bool written = write(channel[1], text.data(), text.size()) == ssize_t(text.size());
        close(channel[1]);
        return written ? 0 : 1;
    });
    close(channel[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    close(channel[0]);
    return status == 0 ? text : "child ended with " + std::to_string(status);
}

} // namespace TestSupport
