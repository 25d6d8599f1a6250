// A temporary WINEPREFIX per test.
#include "tests/support/TempPrefix.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

void TempPrefixTest::SetUp()
{
    const char* old = std::getenv("WINEPREFIX");
    hadPrefix_ = old != nullptr;
    if (old)
        savedPrefix_ = old;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-prefix-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    prefix_ = pattern;
    setenv("WINEPREFIX", prefix_.c_str(), 1);
}

void TempPrefixTest::TearDown()
{
    nftw(prefix_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (hadPrefix_)
        setenv("WINEPREFIX", savedPrefix_.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
}

std::string TempPrefixTest::ReadFile(const std::string& name) const
{
    std::ifstream in(prefix_ + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void TempPrefixTest::WriteFile(const std::string& name, const std::string& content) const
{
    std::ofstream out(prefix_ + "/" + name, std::ios::binary | std::ios::trunc);
    out << content;
}

bool TempPrefixTest::FileExists(const std::string& name) const
{
    struct stat st;
    return stat((prefix_ + "/" + name).c_str(), &st) == 0;
}

} // namespace TestSupport
