// Whole files as text, for tests that compare what a program wrote.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport {

// The bytes of a file; "" when it cannot be read.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace TestSupport
