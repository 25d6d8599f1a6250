# The suites that run on both platforms, with their sources and what they
# link: the Linux build runs them natively, the Windows build under Wine.
# Each platform then adds its own sources or suites (tests/CMakeLists.txt,
# tests/WindowsSuites.cmake). QUORVEX_GTEST_MAIN names GoogleTest's main
# library of the build (Debian's package, or the one built from its sources).
set(QUORVEX_SHARED_SUITES platform_tests utility_tests tracer_tests registry_tests app_tests)

add_library(test_support STATIC support/AllocationHook.cpp support/TempPrefix.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC utility ${QUORVEX_GTEST} PRIVATE quorvex_options)

add_executable(platform_tests
    platform/OleStringsTest.cpp
    platform/CodePageTest.cpp
    platform/WideTextTest.cpp
)
target_link_libraries(platform_tests PRIVATE platform)

add_executable(utility_tests
    utility/BufferTest.cpp
    utility/CharactersTest.cpp
    utility/CharactersTextTest.cpp
    utility/ErrorTest.cpp
    utility/HandleLockTest.cpp
    utility/RegistryTest.cpp
)
target_link_libraries(utility_tests PRIVATE utility test_support)

add_executable(tracer_tests utility/TracerTest.cpp)
target_link_libraries(tracer_tests PRIVATE utility)

add_executable(registry_tests platform/RegistryCallsTest.cpp)
target_link_libraries(registry_tests PRIVATE test_support)

add_executable(app_tests app/OfficeSettingsTest.cpp app/CommandLineOptionsTest.cpp app/JsonWriterTest.cpp
    app/SettingsReportTest.cpp)
target_link_libraries(app_tests PRIVATE office_settings command_line_core test_support)

foreach(suite ${QUORVEX_SHARED_SUITES})
    target_link_libraries(${suite} PRIVATE ${QUORVEX_GTEST_MAIN} quorvex_options)
endforeach()
