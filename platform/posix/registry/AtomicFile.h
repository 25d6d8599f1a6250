// A file replaced so that a crash at any moment leaves the old content or
// the new, never a torn one: the new content goes to a temporary file in the
// same folder, is flushed to disk, and is renamed over the old file; the
// folder is flushed after, so that the rename lasts too. Knows nothing of
// what the file holds; every system call goes through FileCalls.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace posix_registry {

class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    // A temporary file that was not renamed goes with the object.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes content to a new temporary file beside the target, gives it
    // mode (the old file's, which the rename would otherwise lose) and
    // flushes it to disk. 0 or errno.
    int Write(const std::string& content, mode_t mode);
    // The same, for content given as pieces written one after another (a
    // file spliced from the bytes of the old one and some new blocks).
    int Write(const std::vector<std::string_view>& pieces, mode_t mode);
    // Renames the written file over the target. 0 or errno; the target is
    // untouched on a failure.
    int Rename();
    // Flushes the target's folder, which makes the rename durable. A failed
    // flush changes nothing that anyone sees: the new file is in place and
    // every reader sees it, so it is no failure of the write.
    void FlushFolder() const;

    // Removes what writers killed in the middle of a write left beside
    // target: temporary files of the form Write makes. Only while no other
    // writer can be between its Write and its Rename (under their common lock).
    static void RemoveLeftovers(const std::string& target);

private:
    std::string m_target;
    std::string m_temporary; // empty until written, and again once renamed
};

// Rewrites the file at path in place and flushes it: for a file with several
// hard links, where a rename would part the names from one another. This
// gives up the guarantee that a crash leaves the old or the new file whole.
// 0 or errno.
int WriteInPlace(const std::string& path, const std::string& content);

} // namespace posix_registry
