// The comparison of the probe's lines from Wine with the layer's: line by
// line, after a short list of allowed differences, each a fault of Wine's
// where the layer keeps the sound answer.
#pragma once

#include <string>
#include <vector>

namespace oracle {

struct AllowedDifference {
    const char* wine; // a pattern for Wine's line (ECMAScript, whole line)
    const char* ours; // and for the layer's in its place
    const char* reason;
};

// The list the oracle's tests apply.
const std::vector<AllowedDifference>& AllowedDifferences();

struct Comparison {
    size_t allowed = 0;           // differing lines that an entry allowed
    std::string firstDifference;  // "" when every other line agrees
};

Comparison Compare(const std::string& wine, const std::string& ours, const std::vector<AllowedDifference>& allowed);

} // namespace oracle
