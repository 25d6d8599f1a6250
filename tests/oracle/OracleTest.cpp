// Wine as the oracle of the registry layer: the probe's calls made by Wine's
// advapi32 (the MinGW build, 32-bit as the program is, under wine) and by
// the layer on its file store and through its bridge, each on a fresh copy
// of the run's prefix, must give the same lines, but for the allowed
// differences (ProbeDiff.cpp). QUORVEX_ORACLE_SEEDS="FIRST HOW_MANY COUNT"
// runs other seeds (make fuzz runs many).
#include "tests/oracle/ProbeDiff.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/WinePrefix.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

using TestSupport::Quoted;

enum class Store { Files, Bridge };

struct OracleRun {
    const char* name;
    const char* sections; // "" for the seeds
    Store store;
    bool win32;           // on the win32 prefix (one view) instead of the win64 one
};

void PrintTo(const OracleRun& run, std::ostream* out)
{
    *out << run.name;
}

// The seeds of a run: a few by default.
std::string Seeds()
{
    const char* asked = std::getenv("QUORVEX_ORACLE_SEEDS");
    return std::string("seeds ") + (asked && *asked ? asked : "1 4 200");
}

class WineOracle : public ::testing::TestWithParam<OracleRun> {
protected:
    void SetUp() override
    {
        if (!TestSupport::WineInstalled())
            GTEST_SKIP() << "wine is not installed (make deps installs it)";
        std::string templateDir = TestSupport::WineTemplate();
        if (templateDir.empty())
            GTEST_SKIP() << "no prefix made by wineboot is named (QUORVEX_WINE_TEMPLATE)";
        if (GetParam().win32)
            templateDir += "-win32";
        ASSERT_EQ(access((templateDir + "/.made-by-wineboot").c_str(), F_OK), 0)
            << "the run's prefix was not made: " << templateDir;
        ASSERT_EQ(wine_.Make(templateDir, "oracle-wine"), "");
        ASSERT_EQ(layer_.Make(templateDir, "oracle-layer"), "");
    }

    // The probe's output, and its errors in the test's folder; fails the
    // test when it does not end well.
    std::string Run(const TestSupport::WinePrefixCopy& copy, const std::string& program, const std::string& what,
                    const std::string& arguments)
    {
        const std::string errors = copy.Folder() + "/" + what + ".err";
        const TestSupport::CommandResult run =
            TestSupport::RunCommand(TestSupport::WineEnvironment(copy.Prefix()) +
                                        " QUORVEX_REGISTRY_BRIDGE_DIR=" + Quoted(QUORVEX_TEST_BRIDGE_DIR) +
                                        " timeout 120 " + program + " " + arguments + " 2>" + Quoted(errors),
                                    false);
        EXPECT_EQ(run.status, 0) << what << " probe: " << TestSupport::ReadWholeFile(errors);
        EXPECT_NE(run.output.find("# end"), std::string::npos) << what << " probe did not finish";
        return run.output;
    }

    TestSupport::WinePrefixCopy wine_, layer_;
};

TEST_P(WineOracle, TheLayerAnswersAsWineDoes)
{
    const OracleRun& run = GetParam();
    const std::string arguments = *run.sections ? std::string(run.sections) : Seeds();
    const std::string expected = Run(wine_, "wine " + Quoted(QUORVEX_PROBE_EXE), "wine", arguments);
    if (run.store == Store::Bridge) {
        // A server of its own on the layer's copy: the layer's calls go
        // through the bridge.
        ASSERT_EQ(layer_.Server("-p"), 0);
    }
    const std::string actual = Run(layer_, Quoted(QUORVEX_PROBE), "layer", arguments);
    const oracle::Comparison comparison = oracle::Compare(expected, actual, oracle::AllowedDifferences());
    EXPECT_TRUE(comparison.firstDifference.empty())
        << "the layer differs from Wine (" << arguments << "): " << comparison.firstDifference;
    RecordProperty("allowed_differences", int(comparison.allowed));
}

const OracleRun kRuns[] = {
    {"TableOnTheFiles", "table", Store::Files, false},
    {"TableThroughTheBridge", "table", Store::Bridge, false},
    {"SeedsOnTheFiles", "", Store::Files, false},
    {"SeedsThroughTheBridge", "", Store::Bridge, false},
    {"TableOnTheFilesOfAWin32Prefix", "table", Store::Files, true},
    {"TableThroughTheBridgeOfAWin32Prefix", "table", Store::Bridge, true},
};

INSTANTIATE_TEST_SUITE_P(Runs, WineOracle, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<OracleRun>& info) { return info.param.name; });

// The comparison itself, without Wine: an allowed entry hides only the
// lines it names, and every other difference is shown.
TEST(ProbeDiff, AllowedEntriesHideOnlyTheirOwnLines)
{
    const std::vector<oracle::AllowedDifference> allowed = {
        {R"(query (\S+) -> 0 past=2)", R"(query (\S+) -> \d+)", "a fault of the oracle's"}};
    struct Case {
        const char* what;
        const char* wine;
        const char* ours;
        size_t allowed;
        const char* shown; // in the first difference; "" when they agree
    };
    const Case cases[] = {
        {"the same lines", "a\nb\n", "a\nb\n", 0, ""},
        {"carriage returns of Wine's console", "a\r\nb\r\n", "a\nb\n", 0, ""},
        {"an allowed pair", "a\nquery h1 -> 0 past=2\n", "a\nquery h1 -> 0\n", 1, ""},
        {"allowed the other way round only", "a\nquery h1 -> 0\n", "a\nquery h1 -> 0 past=2\n", 0,
         "  wine: query h1 -> 0\n  ours: query h1 -> 0 past=2\n"},
        {"a difference after an allowed one", "query h1 -> 0 past=2\nx -> 2\n", "query h1 -> 0\nx -> 0\n", 1,
         "  wine: x -> 2\n  ours: x -> 0\n"},
        {"a line missing", "a\nb\n", "a\n", 0, "wine gave 2 lines, the layer 1"},
        {"an allowed pattern, another result", "query h1 -> 0 past=2\n", "query h1 -> 2\n", 0,
         "  wine: query h1 -> 0 past=2\n  ours: query h1 -> 2\n"},
    };
    for (const Case& c : cases) {
        const oracle::Comparison comparison = oracle::Compare(c.wine, c.ours, allowed);
        EXPECT_EQ(comparison.allowed, c.allowed) << c.what;
        if (!*c.shown)
            EXPECT_EQ(comparison.firstDifference, "") << c.what;
        else
            EXPECT_NE(comparison.firstDifference.find(c.shown), std::string::npos)
                << c.what << ": " << comparison.firstDifference;
    }
}

TEST(ProbeDiff, TheFirstDifferenceComesWithTheLinesBeforeIt)
{
    std::string wine, ours;
    for (int i = 0; i < 20; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        wine += line;
        ours += i == 12 ? "other\n" : line;
    }
    const oracle::Comparison comparison = oracle::Compare(wine, ours, {});
    EXPECT_NE(comparison.firstDifference.find("1 lines differ; the first at line 13"), std::string::npos)
        << comparison.firstDifference;
    EXPECT_NE(comparison.firstDifference.find("        line 11\n"), std::string::npos);
    EXPECT_EQ(comparison.firstDifference.find("line 5\n"), std::string::npos) << "six lines of context";
}

TEST(ProbeDiff, EveryAllowedEntrySaysWhy)
{
    for (const oracle::AllowedDifference& entry : oracle::AllowedDifferences()) {
        EXPECT_GT(std::string(entry.reason).size(), 20u) << entry.wine;
        // A pattern that matches both sides' lines alike would hide a
        // difference it does not name.
        EXPECT_STRNE(entry.wine, entry.ours);
    }
}

} // namespace
