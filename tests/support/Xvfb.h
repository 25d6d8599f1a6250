// An X server of a test's own (Xvfb on the first free display number) and
// xdotool run against it.
#pragma once

#include <string>
#include <sys/types.h>

namespace TestSupport {

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Whether Xvfb and xdotool are installed.
    static bool Available();
    // Starts the server and waits until it takes clients (again with a new
    // server when the first one does not); false when none did.
    bool Start();
    void Stop();
    const std::string& Name() const { return m_name; } // ":N"

    // Runs xdotool with these arguments (10 s at most); its first line.
    std::string Xdotool(const std::string& arguments) const;

private:
    bool TryStart();

    pid_t m_server = 0;
    std::string m_name;
};

} // namespace TestSupport
