// Test helpers for the registry bridge's processes: which ones run on a
// prefix, and a bounded wait for a condition to hold.
#pragma once

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace TestSupport {

// Waits, a bounded time, until done() holds; its last answer.
inline bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The processes that run a registry bridge on this prefix (its command line
// names the bridge; its environment, the prefix).
inline std::vector<pid_t> BridgeProcesses(const std::string& prefix)
{
    const auto readAll = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    };
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        if (readAll(base + "/cmdline").find("quorvex-registry-bridge-win") == std::string::npos)
            continue;
        if (readAll(base + "/environ").find("WINEPREFIX=" + prefix + '\0') != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

} // namespace TestSupport
