// An environment variable set for one scope, then put back as it was (or
// unset again when it was not set), also when an assertion leaves the scope.
#pragma once

#include <cstdlib>
#include <string>

namespace TestSupport {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        m_saved = old ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { m_had ? setenv(m_name.c_str(), m_saved.c_str(), 1) : unsetenv(m_name.c_str()); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    // PATH with folder looked in first (a stand-in program there).
    static std::string PathWith(const std::string& folder)
    {
        const char* path = std::getenv("PATH");
        return folder + ":" + (path ? path : "");
    }

private:
    std::string m_name;
    bool m_had;
    std::string m_saved;
};

} // namespace TestSupport
