// Whether a running wineserver's own save of a prefix's hives can succeed.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "platform/posix/Win32Api.h"

#include <string>

namespace posix_registry {

// A change made through a running server is in the server's memory only; the
// server saves each changed hive later (every 30 s and at its end), each
// file on its own, in a temporary file of the prefix folder renamed over the
// old one, system.reg first. Whether that save can succeed now: 0 when the
// prefix folder may be written and its file system has room for a second
// copy of the hives with a margin; ERROR_WRITE_PROTECT for a folder that
// cannot be written; ERROR_DISK_FULL for too little room. Another writer may
// still fill the disk before the server saves: this is a look, not a
// reservation.
DWORD ServerSaveRoom(const std::string& prefix);

} // namespace posix_registry
