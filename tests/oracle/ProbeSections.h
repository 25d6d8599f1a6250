// What the probe runs: a fixed table of cases, and random sequences of calls
// drawn from a seed. Each works below a subtree of its own (base), on the
// user's hive and on the machine's.
#pragma once

#include "tests/oracle/Probe.h"

#include <cstdint>

namespace oracle {

// The probe's subtree below HKCU\Software and HKLM\Software.
extern const char kSubtree[];

// base: the section's key below the subtree ("T", "S17").
void RunTable(Probe& probe, const std::string& base);
void RunRandom(Probe& probe, const std::string& base, uint64_t seed, int count);

} // namespace oracle
