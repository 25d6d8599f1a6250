// The look at a prefix's folder before a change that a running wineserver
// will have to save (ServerSaveRoom.h).
#include "ServerSaveRoom.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace posix_registry {

namespace {

const unsigned long long kMarginBytes = 1024 * 1024;

unsigned long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (unsigned long long)st.st_size : 0;
}

} // namespace

DWORD ServerSaveRoom(const std::string& prefix)
{
    // The server runs as the prefix's owner, as this program does.
    if (access(prefix.c_str(), W_OK | X_OK) != 0)
        return ERROR_WRITE_PROTECT;
    struct statvfs fs;
    if (statvfs(prefix.c_str(), &fs) != 0)
        return ERROR_SUCCESS; // nothing known against the save
    if (fs.f_flag & ST_RDONLY)
        return ERROR_WRITE_PROTECT;
    unsigned long long hives = 0;
    for (const char* file : {"/system.reg", "/user.reg", "/userdef.reg"})
        hives += FileSize(prefix + file);
    // A tenth more, as a changed hive may have grown; a megabyte for the
    // folder's own blocks and a rounding of the file system's.
    const unsigned long long needed = hives + hives / 10 + kMarginBytes;
    const unsigned long long available = (unsigned long long)fs.f_bavail * fs.f_frsize;
    return available >= needed ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

} // namespace posix_registry
