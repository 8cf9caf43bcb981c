# Checks that lanternd's subsystem libraries point one way: a file under a library's folder (its tests
# included) includes only headers of its own folder and of the libraries below it, and never a header of
# session control or the service's top level (the files directly in lanternd/).
#
#   cmake -DLANTERND_ROOT=<tree>/lanternd -P CheckLayers.cmake
#
# Fails with one line per offending include.

cmake_minimum_required(VERSION 3.25)

if(NOT LANTERND_ROOT)
    message(FATAL_ERROR "LANTERND_ROOT is not set")
endif()

# What each folder may include besides itself: the libraries it links, and the tests' shared helpers.
set(allowed_common      testsupport)
set(allowed_ftpfile     common testsupport)
set(allowed_network     common ftpfile testsupport)
set(allowed_vncwrapper  common ftpfile network testsupport)
set(allowed_utils       common ftpfile network testsupport)
set(allowed_testsupport common)
set(layers common ftpfile network vncwrapper utils testsupport)

set(violations "")
foreach(layer IN LISTS layers)
    file(GLOB_RECURSE sources "${LANTERND_ROOT}/${layer}/*.h" "${LANTERND_ROOT}/${layer}/*.cpp")
    foreach(source IN LISTS sources)
        get_filename_component(source_dir "${source}" DIRECTORY)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
            # A header beside the file or in the folder's own include path belongs to the folder.
            if(EXISTS "${source_dir}/${header}" OR EXISTS "${LANTERND_ROOT}/${layer}/${header}")
                continue()
            endif()
            if(NOT EXISTS "${LANTERND_ROOT}/${header}")
                continue() # not one of the service's headers
            endif()
            string(FIND "${header}" "/" slash)
            if(slash EQUAL -1)
                set(target "(session control)")
            else()
                string(SUBSTRING "${header}" 0 ${slash} target)
                if(target STREQUAL layer OR target IN_LIST allowed_${layer})
                    continue()
                endif()
            endif()
            file(RELATIVE_PATH shown "${LANTERND_ROOT}" "${source}")
            string(APPEND violations "  ${shown}: includes \"${header}\" ${target}\n")
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "lower libraries include headers above them:\n${violations}")
endif()
message(STATUS "lanternd layers point one way")
