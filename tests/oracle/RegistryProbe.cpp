// The registry probe: runs the table of cases and seeded random sequences
// of registry calls below its own subtree, one line per call on standard
// output. Built twice, on Linux against this project's layer and with MinGW
// for Wine (tests/oracle/CMakeLists.txt); OracleTest compares the two.
//
//   registry-probe [table] [random SEED COUNT]... [seeds FIRST HOW_MANY COUNT]
#include "tests/oracle/ProbeSections.h"

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: registry-probe [table] [random SEED COUNT]... [seeds FIRST HOW_MANY COUNT]\n");
    return 2;
}

void RemoveEarlierRuns()
{
    const oracle::Text subtree = oracle::Ascii(oracle::kSubtree);
    oracle::RemoveTree(HKEY_CURRENT_USER, subtree, 0);
    RegDeleteKeyW(HKEY_CURRENT_USER, subtree.c_str());
    oracle::RemoveTree(HKEY_LOCAL_MACHINE, subtree, KEY_WOW64_64KEY);
    oracle::RemoveTree(HKEY_LOCAL_MACHINE, subtree, 0);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, subtree.c_str());
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Lines end in \n alone, as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    RemoveEarlierRuns();
    oracle::Probe probe(stdout);
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "table")) {
            probe.Note("table");
            oracle::RunTable(probe, "T");
        } else if (!std::strcmp(argv[i], "random") && i + 2 < argc) {
            const unsigned long long seed = std::strtoull(argv[i + 1], nullptr, 10);
            const int count = std::atoi(argv[i + 2]);
            i += 2;
            probe.Note("seed " + std::to_string(seed));
            oracle::RunRandom(probe, "S" + std::to_string(seed), seed, count);
        } else if (!std::strcmp(argv[i], "seeds") && i + 3 < argc) {
            const unsigned long long first = std::strtoull(argv[i + 1], nullptr, 10);
            const unsigned long long howMany = std::strtoull(argv[i + 2], nullptr, 10);
            const int count = std::atoi(argv[i + 3]);
            i += 3;
            for (unsigned long long seed = first; seed < first + howMany; ++seed) {
                probe.Note("seed " + std::to_string(seed));
                oracle::RunRandom(probe, "S" + std::to_string(seed), seed, count);
            }
        } else {
            return Usage();
        }
    }
    probe.CloseAll();
    probe.Note("end");
    std::fflush(stdout);
    return 0;
}
