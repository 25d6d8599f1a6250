// Where the registry lives on Linux: the hive files of a Wine prefix, read
// afresh when they change and written atomically under the prefix's locks
// (ours, which orders our writers, and Wine's, which keeps a starting
// wineserver from loading a file we are replacing). The store's parts, each
// in files of its own:
//   PrefixLocation.h   where the prefix is
//   WineServerProbe.h  whether a wineserver holds it
//   HiveRead.h         the hives as the files are now, and one call's reads
//   HiveEdit.h         one change of a hive file, and its atomic write
//   FileCalls.h        every system call of the store, replaceable by tests
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "FileCalls.h"
#include "HiveEdit.h"
#include "HiveRead.h"
#include "PrefixLocation.h"
#include "RegistryFile.h"
#include "WineServerProbe.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
