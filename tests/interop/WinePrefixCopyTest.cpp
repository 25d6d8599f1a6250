// The copies the tests make of the run's prefix (tools/copy-wine-prefix.sh):
// they share Wine's binaries with the template through hard links, so
// nothing done on a copy may write into one of those files, and every file
// a test or Wine rewrites in place is the copy's own.
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/WinePrefix.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <tuple>

namespace {

// What a file is: its inode, size and the time it was last written.
using FileFacts = std::tuple<ino_t, off_t, long long, long long>;
std::map<std::string, FileFacts>* g_facts = nullptr;
size_t g_skip = 0;

int Record(const char* path, const struct stat* st, int, struct FTW*)
{
    (*g_facts)[std::string(path).substr(g_skip)] =
        FileFacts(st->st_ino, st->st_size, (long long)st->st_mtim.tv_sec, (long long)st->st_mtim.tv_nsec);
    return 0;
}

// Every file and folder below dir, by path relative to it.
std::map<std::string, FileFacts> Facts(const std::string& dir)
{
    std::map<std::string, FileFacts> facts;
    g_facts = &facts;
    g_skip = dir.size();
    nftw(dir.c_str(), Record, 32, FTW_PHYS);
    g_facts = nullptr;
    return facts;
}

ino_t Inode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class CopiedPrefix : public TestSupport::WinePrefixTest {};

} // namespace

TEST_F(CopiedPrefix, FilesRewrittenInPlaceAreTheCopysOwn)
{
    const std::string templateDir = TestSupport::WineTemplate();
    for (const char* file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp", "drive_c/windows/win.ini"}) {
        SCOPED_TRACE(file);
        const ino_t own = Inode(prefix_ + "/" + file);
        ASSERT_NE(own, 0u) << "not copied";
        EXPECT_NE(own, Inode(templateDir + "/" + file)) << "a link to the template's";
        EXPECT_EQ(TestSupport::ReadWholeFile(prefix_ + "/" + file), TestSupport::ReadWholeFile(templateDir + "/" + file));
    }
}

// Without .update-timestamp in the copy, this Wine start would run
// `wineboot --update` and write every library again through the links.
TEST_F(CopiedPrefix, WineOnACopyLeavesEveryFileOfTheTemplateAsItWas)
{
    const std::string templateDir = TestSupport::WineTemplate();
    const auto before = Facts(templateDir);
    ASSERT_GT(before.size(), 1000u) << "a whole prefix";
    EXPECT_EQ(TestSupport::Shell("env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 wine cmd /c exit 0 </dev/null >/dev/null "
                                 "2>&1"),
              0)
        << "Wine runs on the copy";
    copy_.EndServer();
    const auto after = Facts(templateDir);
    int changed = 0;
    for (const auto& [path, facts] : before) {
        const auto now = after.find(path);
        if (now == after.end() || now->second != facts) {
            if (++changed <= 5)
                ADD_FAILURE() << path << " of the template changed";
        }
    }
    EXPECT_EQ(changed, 0) << "files of the template written through the copy";
    EXPECT_EQ(after.size(), before.size());
}
