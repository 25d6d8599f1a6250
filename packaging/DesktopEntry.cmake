# Writes the desktop entry with the dialog's captions as its names, read from
# the resource script: the English template's CAPTION for Name, the
# Japanese one's for Name[ja]. A script of the build, so that a changed
# caption changes the menu entry too:
#   cmake -DRC=app.rc -DINPUT=entry.desktop.in -DOUTPUT=entry.desktop -P this
file(STRINGS "${RC}" lines ENCODING UTF-8)
set(language "")
foreach(line IN LISTS lines)
    if(line MATCHES "^LANGUAGE[ \t]+([0-9A-Fa-fx]+)")
        set(language "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^CAPTION[ \t]+\"([^\"]*)\"")
        # The first caption of each language is that of the main dialog.
        if(language STREQUAL "0x09" AND NOT DEFINED QUORVEX_NAME)
            set(QUORVEX_NAME "${CMAKE_MATCH_1}")
        elseif(language STREQUAL "0x11" AND NOT DEFINED QUORVEX_NAME_JA)
            set(QUORVEX_NAME_JA "${CMAKE_MATCH_1}")
        endif()
    endif()
endforeach()
if(NOT QUORVEX_NAME OR NOT QUORVEX_NAME_JA)
    message(FATAL_ERROR "${RC}: no English (0x09) or Japanese (0x11) dialog caption")
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
