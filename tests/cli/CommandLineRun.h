// The program's command line as the suites run it: no display, a language
// of the test's choosing, standard output and error apart, a bounded time.
#pragma once

#include "tests/support/Command.h"
#include "tests/support/Files.h"

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace TestSupport {

struct ProgramAnswer {
    int status = -1;
    std::string output; // standard output
    std::string errors; // standard error
};

// The command with environment as given ("NAME=value" words), no DISPLAY
// nor WAYLAND_DISPLAY, English unless the environment says otherwise; at
// most two minutes. errorsFile takes its standard error.
inline ProgramAnswer RunProgram(const std::string& command, const std::string& environment,
                                const std::string& errorsFile)
{
    ProgramAnswer answer;
    const CommandResult run =
        RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 "
                   "WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= " +
                       environment + " timeout 120 " + command + " 2>" + Quoted(errorsFile) + " </dev/null",
                   false);
    answer.status = run.status;
    answer.output = run.output;
    answer.errors = ReadWholeFile(errorsFile);
    return answer;
}

// A file's bytes and modification time, to tell that nothing wrote it.
struct FileMark {
    std::string bytes;
    long long seconds = -1;
    long long nanoseconds = -1;

    bool operator==(const FileMark& other) const
    {
        return bytes == other.bytes && seconds == other.seconds && nanoseconds == other.nanoseconds;
    }
};

inline FileMark MarkOf(const std::string& path)
{
    FileMark mark;
    mark.bytes = ReadWholeFile(path);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        mark.seconds = st.st_mtim.tv_sec;
        mark.nanoseconds = st.st_mtim.tv_nsec;
    }
    return mark;
}

// Each hive file of a prefix, marked.
inline std::map<std::string, FileMark> HiveMarks(const std::string& prefix)
{
    std::map<std::string, FileMark> marks;
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"})
        marks[name] = MarkOf(prefix + "/" + name);
    return marks;
}

// The lines of a text that the JSON schema of the answers
// (tests/cli/answer.schema.json) refuses, as the validator says; "" when
// every line is a valid answer. Each line must be one object.
inline std::string SchemaRefusals(const std::string& lines, const std::string& folder)
{
    const std::string file = folder + "/answers.jsonl";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return "cannot write " + file;
    std::fwrite(lines.data(), 1, lines.size(), out);
    std::fclose(out);
    const CommandResult checked = RunCommand(
        "/usr/bin/python3 -c " +
        Quoted("import json, sys, jsonschema\n"
               "schema = json.load(open(sys.argv[1]))\n"
               "lines = [l for l in open(sys.argv[2], encoding='utf-8').read().split('\\n') if l]\n"
               "assert lines, 'no answer'\n"
               "for line in lines:\n"
               "    jsonschema.validate(json.loads(line), schema)\n") +
        " " + Quoted(QUORVEX_ANSWER_SCHEMA) + " " + Quoted(file));
    return checked.status == 0 ? std::string() : checked.output;
}

} // namespace TestSupport
