// A prefix of a real one's size and shape for the benchmarks: the hive
// files of the prefix made by wineboot for the tests when there is one
// (QUORVEX_WINE_TEMPLATE), else generated to match it (system.reg about
// 2.9 MB and 15,700 keys, user.reg about 27 KB); both Office values set.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace BenchPrefix {

inline void WriteWhole(const std::string& path, const char* data, size_t size, bool durable)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != ssize_t(size))
        std::abort();
    if (durable)
        fsync(fd);
    close(fd);
}

inline void WriteWhole(const std::string& path, const std::string& content, bool durable)
{
    WriteWhole(path, content.data(), content.size(), durable);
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

// A key line's path as Wine orders them: names folded (ASCII), the
// separator below every character.
inline std::string OrderOf(const std::string& content, size_t block)
{
    std::string key;
    for (size_t at = content.find('[', block) + 1; at < content.size() && content[at] != ']'; ++at) {
        if (content[at] == '\\' && at + 1 < content.size() && content[at + 1] == '\\') {
            key += '\x01';
            ++at;
        } else {
            key += char(std::tolower(static_cast<unsigned char>(content[at])));
        }
    }
    return key;
}

// content with blocks ("\n[path] ...", each) put in where Wine writes them:
// a file Wine wrote is in the order of its key paths.
inline std::string WithBlocks(const std::string& content, std::vector<std::string> blocks)
{
    std::vector<size_t> starts; // each block's blank line before its key line
    for (size_t at = content.find("\n\n["); at != std::string::npos; at = content.find("\n\n[", at + 1))
        starts.push_back(at + 1);
    std::vector<std::pair<size_t, std::string>> placed;
    for (std::string& block : blocks) {
        const std::string key = OrderOf(block, 0);
        const auto it = std::lower_bound(starts.begin(), starts.end(), key, [&](size_t start, const std::string& k) {
            return OrderOf(content, start) < k;
        });
        const size_t at = it == starts.end() ? content.size() : *it;
        placed.emplace_back(at, std::move(block));
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : OrderOf(a.second, 0) < OrderOf(b.second, 0);
    });
    std::string out;
    size_t from = 0;
    for (const auto& [at, block] : placed) {
        out.append(content, from, at - from);
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += block;
        from = at;
    }
    out.append(content, from, std::string::npos);
    return out;
}

// The keys an Office installation adds to system.reg, some 27 MB of them:
// class registrations near the start of the file, the Click-to-Run mirror
// of the machine's keys in the middle, its service near the end.
inline std::vector<std::string> OfficeMachineBlocks()
{
    std::vector<std::string> blocks;
    char line[512];
    unsigned n = 0;
    auto block = [&](const std::string& path, const std::string& values) {
        std::snprintf(line, sizeof line, "\n[%s] 1797917222\n#time=1dd91d5%07x\n", path.c_str(), n++ & 0xFFFFFFF);
        blocks.push_back(line + values);
    };
    for (unsigned i = 0; i < 24000; ++i) {
        char clsid[64];
        std::snprintf(clsid, sizeof clsid, "{%08X-0000-0000-C000-%012X}", i * 2246822519u, i);
        const std::string base = std::string("Software\\\\Classes\\\\CLSID\\\\") + clsid;
        std::snprintf(line, sizeof line, "@=\"Microsoft Office component %u\"\n", i);
        block(base, line);
        block(base + "\\\\InprocServer32",
              "@=\"C:\\\\Program Files\\\\Microsoft Office\\\\root\\\\Office16\\\\MSO.DLL\"\n"
              "\"ThreadingModel\"=\"Apartment\"\n");
        std::snprintf(line, sizeof line, "@=\"Office.Component.%u\"\n", i);
        block(base + "\\\\ProgID", line);
    }
    for (unsigned i = 0; i < 60000; ++i) {
        std::snprintf(line, sizeof line,
                      "Software\\\\Microsoft\\\\Office\\\\ClickToRun\\\\REGISTRY\\\\MACHINE\\\\Software\\\\Classes\\\\"
                      "Office.Item%05u\\\\shell\\\\Open%u",
                      i / 4, i % 4);
        const std::string path = line;
        std::snprintf(line, sizeof line,
                      "@=\"&Open\"\n\"command\"=str(2):\"\\\"%%ProgramFiles%%\\\\Microsoft Office\\\\root\\\\Office16\\\\"
                      "EXCEL.EXE\\\" /dde /item %u\"\n",
                      i);
        block(path, line);
    }
    for (unsigned i = 0; i < 4000; ++i) {
        std::snprintf(line, sizeof line, "System\\\\CurrentControlSet\\\\Services\\\\ClickToRunSvc\\\\Setting%04u", i);
        block(line, "\"Value\"=dword:00000001\n\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n");
    }
    return blocks;
}

// Fills dir with system.reg and user.reg holding both Office values, each
// put where Wine writes it (office: with the keys of an Office
// installation too); returns where the hives came from.
inline std::string Make(const std::string& dir, bool office = false)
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
    std::vector<std::string> machineBlocks = office ? OfficeMachineBlocks() : std::vector<std::string>();
    machineBlocks.push_back(
        "\n[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\MarbrookOfficePlugIn.DravoAddIn] "
        "1797917222\n#time=1dd91d5124b6998\n\"LoadBehavior\"=dword:00000003\n");
    machine = WithBlocks(machine, std::move(machineBlocks));
    user = WithBlocks(user, {"\n[Software\\\\Microsoft\\\\Office\\\\15.0\\\\Common\\\\Graphics] 1797917222\n"
                             "#time=1dd91d5124b6998\n\"DisableAnimations\"=dword:00000001\n"});
    WriteWhole(dir + "/system.reg", machine, true);
    WriteWhole(dir + "/user.reg", user, true);
    return source;
}

} // namespace BenchPrefix
