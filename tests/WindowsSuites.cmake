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
# tests; its server is stopped and the copy removed at the end, with the
# server folder that Wine leaves in the template's base.
set(QUORVEX_WINE_TEMPLATE "" CACHE PATH "The prefix made by wineboot that the run copies")
set(QUORVEX_RUN_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
add_test(NAME windows_prefix_setup
         COMMAND sh -c "rm -rf '${QUORVEX_RUN_PREFIX}' && '${PROJECT_SOURCE_DIR}/tools/copy-wine-prefix.sh' '${QUORVEX_WINE_TEMPLATE}' '${QUORVEX_RUN_PREFIX}'")
add_test(NAME windows_prefix_cleanup
         COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-live-prefix.sh stop ${QUORVEX_RUN_PREFIX})
set_tests_properties(windows_prefix_setup PROPERTIES FIXTURES_SETUP windows_prefix)
set_tests_properties(windows_prefix_cleanup PROPERTIES FIXTURES_CLEANUP windows_prefix)
foreach(suite ${QUORVEX_SHARED_SUITES})
    add_test(NAME ${suite} COMMAND ${suite})
    # The suites share the one registry of the prefix: one at a time.
    set_tests_properties(${suite} PROPERTIES
        FIXTURES_REQUIRED windows_prefix RESOURCE_LOCK windows_registry TIMEOUT 600
        ENVIRONMENT "WINEPREFIX=${QUORVEX_RUN_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endforeach()

# Dialog 102 through the framework, measured inside the process (GDI fonts
# belong to it), in English and in Japanese, and with a font replacement in
# which every text fits; the icon images of the compiled resources. Each run
# has an Xvfb of its own.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
add_executable(windows_dialog_tests
    window/WineDialogTextsTest.cpp
    window/IconImagesTest.cpp
    ${PROJECT_SOURCE_DIR}/app/res/QuorvexOfficeSettings.rc
)
target_include_directories(windows_dialog_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/res)
target_link_libraries(windows_dialog_tests PRIVATE afx gtest_main quorvex_options)
target_link_options(windows_dialog_tests PRIVATE -static)

# Wine shows the Japanese template only where a ja_JP locale exists: one of
# the run's own, made without touching the system.
set(QUORVEX_LOCALES ${CMAKE_BINARY_DIR}/locales)
add_test(NAME windows_ja_locale
         COMMAND sh -c "mkdir -p '${QUORVEX_LOCALES}' && localedef -i ja_JP -f UTF-8 '${QUORVEX_LOCALES}/ja_JP.UTF-8'")
set_tests_properties(windows_ja_locale PROPERTIES FIXTURES_SETUP ja_locale)

set(QUORVEX_WINE_ENV "WINEPREFIX=${QUORVEX_RUN_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
set(QUORVEX_WITH_DISPLAY ${CMAKE_CURRENT_SOURCE_DIR}/window/with-display.sh)
add_test(NAME windows_dialog_texts_english
         COMMAND ${QUORVEX_WITH_DISPLAY} wine $<TARGET_FILE:windows_dialog_tests> --gtest_filter=-*FontThatFits*)
set_tests_properties(windows_dialog_texts_english PROPERTIES
    FIXTURES_REQUIRED windows_prefix RESOURCE_LOCK windows_registry TIMEOUT 300
    ENVIRONMENT "${QUORVEX_WINE_ENV};LANG=C.UTF-8;QUORVEX_DIALOG_LANGUAGE=1033")
add_test(NAME windows_dialog_texts_japanese
         COMMAND ${QUORVEX_WITH_DISPLAY} wine $<TARGET_FILE:windows_dialog_tests> --gtest_filter=DialogTexts.Every*)
set_tests_properties(windows_dialog_texts_japanese PROPERTIES
    FIXTURES_REQUIRED "windows_prefix;ja_locale" RESOURCE_LOCK windows_registry TIMEOUT 300
    ENVIRONMENT "${QUORVEX_WINE_ENV};LANG=ja_JP.UTF-8;LOCPATH=${QUORVEX_LOCALES};QUORVEX_DIALOG_LANGUAGE=1041")

# A font in which every English text fits (Nimbus Sans Narrow, from
# fonts-urw-base35), put in place of MS UI Gothic by Wine's own replacement
# key for the one test, then taken away.
set(QUORVEX_FITTING_FONT "Nimbus Sans Narrow" CACHE STRING "A font in which every text of dialog 102 fits")
set(QUORVEX_REPLACEMENTS "HKCU\\Software\\Wine\\Fonts\\Replacements")
add_test(NAME windows_fitting_font_setup
         COMMAND wine reg add ${QUORVEX_REPLACEMENTS} /v "MS UI Gothic" /d ${QUORVEX_FITTING_FONT} /f)
add_test(NAME windows_fitting_font_cleanup
         COMMAND wine reg delete ${QUORVEX_REPLACEMENTS} /v "MS UI Gothic" /f)
add_test(NAME windows_dialog_texts_fitting_font
         COMMAND ${QUORVEX_WITH_DISPLAY} wine $<TARGET_FILE:windows_dialog_tests> --gtest_filter=DialogTexts.FontThatFits*)
set_tests_properties(windows_fitting_font_setup PROPERTIES FIXTURES_SETUP fitting_font FIXTURES_REQUIRED windows_prefix)
set_tests_properties(windows_fitting_font_cleanup PROPERTIES FIXTURES_CLEANUP fitting_font FIXTURES_REQUIRED windows_prefix)
set_tests_properties(windows_dialog_texts_fitting_font PROPERTIES
    FIXTURES_REQUIRED "windows_prefix;fitting_font" TIMEOUT 300
    ENVIRONMENT "${QUORVEX_WINE_ENV};LANG=C.UTF-8;QUORVEX_DIALOG_LANGUAGE=1033")
set_tests_properties(windows_fitting_font_setup windows_fitting_font_cleanup windows_dialog_texts_fitting_font
    PROPERTIES RESOURCE_LOCK windows_registry ENVIRONMENT "${QUORVEX_WINE_ENV};LANG=C.UTF-8;QUORVEX_DIALOG_LANGUAGE=1033")
