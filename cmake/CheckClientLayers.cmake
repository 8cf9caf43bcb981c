# Checks that the client's folders point one way: a file of a folder (or of its tests under tests/<folder>/)
# includes headers of its own folder and of the folders listed before it, never of one listed after it, and
# names the folder of every client header it includes ("queue/queueprocessor.h"). tests/support, the shared
# fixtures, may include any folder.
#
#   cmake -DUI_ROOT=<tree>/cargohold/ui "-DLAYERS=app;filters;..." -P CheckClientLayers.cmake
#
# Fails with one line per offending include.

cmake_minimum_required(VERSION 3.25)

if(NOT UI_ROOT OR NOT LAYERS)
    message(FATAL_ERROR "UI_ROOT and LAYERS must be set")
endif()

# Every client header by its plain name, to catch includes that leave the folder out.
set(plain_headers "")
foreach(layer IN LISTS LAYERS)
    file(GLOB headers RELATIVE "${UI_ROOT}/${layer}" "${UI_ROOT}/${layer}/*.h")
    list(APPEND plain_headers ${headers})
endforeach()

set(violations "")
set(rank 0)
foreach(layer IN LISTS LAYERS)
    file(GLOB sources "${UI_ROOT}/${layer}/*.h" "${UI_ROOT}/${layer}/*.cpp" "${UI_ROOT}/${layer}/*.h.in"
                      "${UI_ROOT}/tests/${layer}/*.h" "${UI_ROOT}/tests/${layer}/*.cpp")
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH shown "${UI_ROOT}" "${source}")
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
            string(FIND "${header}" "/" slash)
            if(slash EQUAL -1)
                if(header IN_LIST plain_headers)
                    string(APPEND violations "  ${shown}: includes \"${header}\" without its folder\n")
                endif()
                continue()
            endif()
            string(SUBSTRING "${header}" 0 ${slash} target)
            list(FIND LAYERS "${target}" target_rank)
            if(target_rank EQUAL -1 OR NOT EXISTS "${UI_ROOT}/${header}")
                continue() # not one of the client's folders
            endif()
            if(target_rank GREATER rank)
                string(APPEND violations "  ${shown}: includes \"${header}\" of ${target}, above ${layer}\n")
            endif()
        endforeach()
    endforeach()
    math(EXPR rank "${rank} + 1")
endforeach()

if(violations)
    message(FATAL_ERROR "client folders include headers above them:\n${violations}")
endif()
message(STATUS "client folders point one way")
