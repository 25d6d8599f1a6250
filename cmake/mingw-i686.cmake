# Cross build for 32-bit (x86) Windows with MinGW-w64; the posix thread
# model, so that std::thread and std::mutex exist.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests of this build run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# libstdc++ forces __USE_MINGW_ANSI_STDIO on, and with it MinGW's own strtod
# and wcstod in place of the C runtime's. The printf family stays MinGW's
# (its snprintf cuts long lines as C99 says), but numbers are read by the
# runtime: an import library that names the runtime's exports under the
# replacements' names comes before MinGW's own library on every link.
set(QUORVEX_RUNTIME_STRTOD ${CMAKE_BINARY_DIR}/libquorvex-msvcrt-strtod.a)
if(NOT EXISTS ${QUORVEX_RUNTIME_STRTOD})
    execute_process(
        COMMAND i686-w64-mingw32-dlltool -d ${CMAKE_CURRENT_LIST_DIR}/msvcrt-strtod.def -l ${QUORVEX_RUNTIME_STRTOD}
        RESULT_VARIABLE QUORVEX_DLLTOOL_RESULT)
    if(NOT QUORVEX_DLLTOOL_RESULT EQUAL 0)
        message(FATAL_ERROR "dlltool could not make ${QUORVEX_RUNTIME_STRTOD}")
    endif()
endif()
# Set as the cache entry before CMake's Windows platform settings would make
# it (they keep an entry that exists), with their own list behind it.
set(QUORVEX_WINDOWS_LIBRARIES "${QUORVEX_RUNTIME_STRTOD} -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32")
set(CMAKE_C_STANDARD_LIBRARIES "${QUORVEX_WINDOWS_LIBRARIES}" CACHE STRING "Libraries linked into every C program")
set(CMAKE_CXX_STANDARD_LIBRARIES "${QUORVEX_WINDOWS_LIBRARIES}" CACHE STRING "Libraries linked into every C++ program")
