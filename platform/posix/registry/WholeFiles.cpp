// Whole files through the store's system calls.
#include "WholeFiles.h"
#include "FileCalls.h"

#include <cerrno>
#include <fcntl.h>

namespace posix_registry {

// Reads and writes loop on a count of bytes done, because one call may move only part of the
// buffer, and repeat a call that a signal interrupted; failures come back as errno values, while
// the folder of a path is worked out from its text alone.
int ReadWholeFile(const std::string& path, FileBytes& content, struct stat& st)
{
    FileCalls& calls = StoreFileCalls();
    const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    int error = 0;
    if (calls.fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = ENODEV;
    if (!error) {
        // Not zero-filled first: every byte kept is one read.
        content = FileBytes(size_t(st.st_size));
        size_t done = 0;
        while (done < content.Size()) {
            const ssize_t n = calls.read(fd, content.Data() + done, content.Size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            // The file got shorter after the fstat: the loop ends without an error and Shrink
            // drops the unread tail. Bytes appended since then are not read.
            if (n == 0)
                break;
            done += size_t(n);
        }
        content.Shrink(done);
    }
    calls.close(fd);
    return error;
}

int WriteAll(int fd, std::string_view content)
{
    FileCalls& calls = StoreFileCalls();
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = calls.write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it ends the loop with an
        // error of its own.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += size_t(n);
    }
    return 0;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a"; for "/a" the slash is at 0, where substr would give an empty string.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace posix_registry
