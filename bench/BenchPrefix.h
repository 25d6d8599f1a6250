// A prefix of a real one's size and shape for the benchmarks: the hive
// files of the prefix made by wineboot for the tests when there is one
// (QUORVEX_WINE_TEMPLATE), else generated to match it (system.reg about
// 2.9 MB and 15,700 keys, user.reg about 27 KB); both Office values set.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace BenchPrefix {

inline void WriteWhole(const std::string& path, const std::string& content, bool durable)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        std::abort();
    if (durable)
        fsync(fd);
    close(fd);
}

inline bool ReadWhole(const std::string& path, std::string& content)
{
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    content.resize(size_t(st.st_size));
    const bool whole = read(fd, &content[0], content.size()) == ssize_t(content.size());
    close(fd);
    return whole;
}

// A machine hive shaped like Wine's: class registrations with their servers,
// both views of Software, long hex values wrapped over lines.
inline std::string MachineHive()
{
    std::string out = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";
    char line[512];
    auto key = [&](const std::string& path, unsigned n) {
        std::snprintf(line, sizeof line, "\n[%s] 1797917222\n#time=1dd91d5%07x\n", path.c_str(), n);
        out += line;
    };
    unsigned n = 0;
    for (const char* view : {"Software\\\\Classes", "Software\\\\Classes\\\\Wow6432Node"}) {
        // Wine writes subkeys in order of their names.
        std::vector<std::string> classes;
        for (unsigned i = 0; i < 1950; ++i) {
            char clsid[64];
            std::snprintf(clsid, sizeof clsid, "{%08X-51BE-439B-A92C-%012X}", i * 2654435761u, i);
            classes.push_back(clsid);
        }
        std::sort(classes.begin(), classes.end());
        for (unsigned i = 0; i < classes.size(); ++i, ++n) {
            const std::string base = std::string(view) + "\\\\CLSID\\\\" + classes[i];
            key(base, n);
            std::snprintf(line, sizeof line, "@=\"Quorvex benchmark class %u\"\n", i);
            out += line;
            key(base + "\\\\InprocServer32", n);
            std::snprintf(line, sizeof line,
                          "@=\"C:\\\\windows\\\\system32\\\\component%u.dll\"\n\"ThreadingModel\"=\"Both\"\n", i);
            out += line;
        }
    }
    for (const char* view : {"Software", "Software\\\\Wow6432Node"}) {
        for (unsigned i = 0; i < 3950; ++i, ++n) {
            std::snprintf(line, sizeof line, "%s\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Setting%04u", view, i);
            key(line, n);
            std::snprintf(line, sizeof line, "\"Value\"=dword:%08x\n\"Name\"=str(2):\"%%SystemRoot%%\\\\x%u\"\n", i, i);
            out += line;
            if (i % 3 == 0) {
                out += "\"Data\"=hex:";
                for (int b = 0; b < 44; ++b) {
                    std::snprintf(line, sizeof line, "%02x%s", (b * 7 + int(i)) & 0xFF, b == 43 ? "\n" : ",");
                    out += line;
                    if (b == 22)
                        out += "\\\n  ";
                }
            }
        }
    }
    return out;
}

inline std::string UserHive()
{
    std::string out = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    char line[256];
    for (unsigned i = 0; i < 46; ++i) {
        std::snprintf(line, sizeof line, "\n[Software\\\\Wine\\\\Setting%03u] 1797917222\n#time=1dd91d5124b6998\n", i);
        out += line;
        for (unsigned v = 0; v < 12; ++v) {
            std::snprintf(line, sizeof line, "\"Value%u\"=\"C:\\\\users\\\\quorvex\\\\Setting %u of %u\"\n", v, v, i);
            out += line;
        }
    }
    return out;
}

// Fills dir with system.reg and user.reg holding both Office values;
// returns where the hives came from.
inline std::string Make(const std::string& dir)
{
    std::string machine, user, source;
    const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
    if (tmpl && *tmpl && ReadWhole(std::string(tmpl) + "/system.reg", machine) &&
        ReadWhole(std::string(tmpl) + "/user.reg", user)) {
        source = std::string("the prefix made by wineboot in ") + tmpl;
    } else {
        machine = MachineHive();
        user = UserHive();
        source = "generated hives (set QUORVEX_WINE_TEMPLATE for a real prefix)";
    }
    machine += "\n[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\MarbrookOfficePlugIn.DravoAddIn] "
               "1797917222\n#time=1dd91d5124b6998\n\"LoadBehavior\"=dword:00000003\n";
    user += "\n[Software\\\\Microsoft\\\\Office\\\\15.0\\\\Common\\\\Graphics] 1797917222\n#time=1dd91d5124b6998\n"
            "\"DisableAnimations\"=dword:00000001\n";
    WriteWhole(dir + "/system.reg", machine, true);
    WriteWhole(dir + "/user.reg", user, true);
    return source;
}

} // namespace BenchPrefix
