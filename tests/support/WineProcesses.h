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
inline std::vector<pid_t> BridgeProcesses(const std::string& prefix)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        if (ReadWholeFile(base + "/cmdline").find("quorvex-registry-bridge-win") == std::string::npos)
            continue;
        if (ReadWholeFile(base + "/environ").find("WINEPREFIX=" + prefix + '\0') != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

} // namespace TestSupport
