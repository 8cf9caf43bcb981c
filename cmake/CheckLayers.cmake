# Checks that lanternd's layers point one way: the subsystem libraries (common, ftpfile, network, vncwrapper,
# utils), then session control (the files directly in lanternd/ and its tests in lanternd/tests/, the program's
# main.cpp aside), then the control endpoint (control/). A file of a layer (its tests included) includes only
# headers of its own layer and of the layers below it.
#
#   cmake -DLANTERND_ROOT=<tree>/lanternd -P CheckLayers.cmake
#
# Fails with one line per offending include.

cmake_minimum_required(VERSION 3.25)

if(NOT LANTERND_ROOT)
    message(FATAL_ERROR "LANTERND_ROOT is not set")
endif()

# What each layer may include besides itself: the libraries it links, and the tests' shared helpers.
# "session" is session control.
set(allowed_common      testsupport)
set(allowed_ftpfile     common testsupport)
set(allowed_network     common ftpfile testsupport)
set(allowed_vncwrapper  common ftpfile network testsupport)
set(allowed_utils       common ftpfile network testsupport)
set(allowed_testsupport common)
set(allowed_session     common ftpfile network vncwrapper utils testsupport)
set(allowed_control     common ftpfile network vncwrapper utils testsupport session)
set(layers common ftpfile network vncwrapper utils testsupport session control)

set(violations "")
foreach(layer IN LISTS layers)
    if(layer STREQUAL "session")
        file(GLOB sources "${LANTERND_ROOT}/*.h" "${LANTERND_ROOT}/*.cpp")
        list(REMOVE_ITEM sources "${LANTERND_ROOT}/main.cpp") # the program, above every layer
        file(GLOB_RECURSE tests "${LANTERND_ROOT}/tests/*.h" "${LANTERND_ROOT}/tests/*.cpp")
        list(APPEND sources ${tests})
    else()
        file(GLOB_RECURSE sources "${LANTERND_ROOT}/${layer}/*.h" "${LANTERND_ROOT}/${layer}/*.cpp")
    endif()
    foreach(source IN LISTS sources)
        get_filename_component(source_dir "${source}" DIRECTORY)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
            # A header beside the file or in the folder's own include path belongs to the folder. Session
            # control's own include path is the root of every layer: its headers are told apart below.
            if(NOT layer STREQUAL "session"
               AND (EXISTS "${source_dir}/${header}" OR EXISTS "${LANTERND_ROOT}/${layer}/${header}"))
                continue()
            endif()
            if(NOT EXISTS "${LANTERND_ROOT}/${header}")
                continue() # not one of the service's headers (or one beside a test of session control)
            endif()
            # Headers without a folder, and the helpers of session control's tests, are session control's.
            string(FIND "${header}" "/" slash)
            if(slash EQUAL -1)
                set(target "session")
            else()
                string(SUBSTRING "${header}" 0 ${slash} target)
                if(target STREQUAL "tests")
                    set(target "session")
                endif()
            endif()
            if(target STREQUAL layer OR target IN_LIST allowed_${layer})
                continue()
            endif()
            if(target STREQUAL "session")
                set(target "(session control)")
            endif()
            file(RELATIVE_PATH shown "${LANTERND_ROOT}" "${source}")
            string(APPEND violations "  ${shown}: includes \"${header}\" ${target}\n")
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "layers include headers above them:\n${violations}")
endif()
message(STATUS "lanternd layers point one way")
