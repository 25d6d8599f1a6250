# The suites of the Windows build (MinGW, i686), run under Wine: the library
# and the settings controller on the real Win32 API, Wine's registry in place
# of this project's POSIX layer. GoogleTest comes from Debian's sources,
# built with the cross compiler. Suites that test the POSIX layer itself, or
# need fork, stay Linux-only.
set(QUORVEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUORVEX_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)

set(QUORVEX_GTEST gtest)
set(QUORVEX_GTEST_MAIN gtest_main)
include(Suites.cmake)

foreach(suite ${QUORVEX_SHARED_SUITES})
    target_link_options(${suite} PRIVATE -static)
endforeach()

# One prefix for the run, copied from the one wineboot made for the Linux
# tests; its server is stopped and the copy removed at the end.
set(QUORVEX_WINE_TEMPLATE "" CACHE PATH "The prefix made by wineboot that the run copies")
set(QUORVEX_RUN_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
add_test(NAME windows_prefix_setup
         COMMAND sh -c "rm -rf '${QUORVEX_RUN_PREFIX}' && cp -a '${QUORVEX_WINE_TEMPLATE}' '${QUORVEX_RUN_PREFIX}'")
add_test(NAME windows_prefix_cleanup
         COMMAND sh -c "WINEPREFIX='${QUORVEX_RUN_PREFIX}' wineserver -k; WINEPREFIX='${QUORVEX_RUN_PREFIX}' wineserver -w; rm -rf '${QUORVEX_RUN_PREFIX}'")
set_tests_properties(windows_prefix_setup PROPERTIES FIXTURES_SETUP windows_prefix)
set_tests_properties(windows_prefix_cleanup PROPERTIES FIXTURES_CLEANUP windows_prefix)
foreach(suite ${QUORVEX_SHARED_SUITES})
    add_test(NAME ${suite} COMMAND ${suite})
    # The suites share the one registry of the prefix: one at a time.
    set_tests_properties(${suite} PROPERTIES
        FIXTURES_REQUIRED windows_prefix RESOURCE_LOCK windows_registry TIMEOUT 600
        ENVIRONMENT "WINEPREFIX=${QUORVEX_RUN_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endforeach()
