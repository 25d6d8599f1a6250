// Test helpers for the registry bridge's processes: which ones run on a
// prefix (and Eventually, to wait until they are gone).
#pragma once

#include "tests/support/Eventually.h"
#include "tests/support/Files.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

// The processes that run a registry bridge on this prefix (its command line
// names the bridge; its environment, the prefix).
// The processes of /proc for which keep(pid) is true.
template <class Keep>
std::vector<pid_t> ProcessesWhere(Keep keep)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid > 0 && keep(pid))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

inline std::vector<pid_t> BridgeProcesses(const std::string& prefix)
{
    return ProcessesWhere([&prefix](pid_t pid) {
        const std::string base = "/proc/" + std::to_string(pid);
        return ReadWholeFile(base + "/cmdline").find("quorvex-registry-bridge-win") != std::string::npos &&
               ReadWholeFile(base + "/environ").find("WINEPREFIX=" + prefix + '\0') != std::string::npos;
    });
}

} // namespace TestSupport
