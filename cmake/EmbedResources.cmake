# Writes a C++ source that holds a compiled .res file and registers it as the
# program's resources before main: cmake -DINPUT=x.res -DOUTPUT=x.cpp -P this.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT} by cmake/EmbedResources.cmake; do not edit.
#include \"platform/afx/posix/Resources.h\"

namespace {
alignas(4) const unsigned char kResources[${size}] = {
    ${bytes}
};
const bool kRegistered = (afx_posix::RegisterModuleResources(kResources, sizeof kResources), true);
} // namespace
")
