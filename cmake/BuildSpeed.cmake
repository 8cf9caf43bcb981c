# What keeps the build short, applied to every target once all folders are added, so that a new target gets it
# without a line of its own:
#
# - Precompiled headers. Most of the time of a build goes into parsing the same Boost, Beast, wxWidgets and
#   GoogleTest headers again for every source. Each family of targets (below) has one set of headers, compiled
#   once and reused by every member (REUSE_FROM): the service's libraries and programs, the client's window-less
#   code, the client's windows, and the tests of each (the same headers and GoogleTest's). A target's family
#   follows from what it links. Reuse needs the same compile flags and definitions (a member may add its own);
#   a target whose flags differ fails the build with "-Winvalid-pch" rather than silently parsing everything
#   again.
# - Unity builds of the test executables: their sources are compiled a few at a time as one translation unit
#   (CMake's batches of 8), which parses the headers and instantiates GoogleTest's and Asio's templates once per
#   batch. A test file keeps its helpers in a namespace named after the file, so that files of one batch do not
#   clash. Only the tests: a library built so would rebuild a batch of unrelated sources for a change of one.
# - The test executables' own sources at -O1 in the optimised builds: fixtures and checks, whose speed no test
#   measures, and which the optimiser's second level costs a third more time to compile. The libraries and programs
#   under test keep the build type's level.
#
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON and -DLANTERN_UNITY_TESTS=OFF turn either off (for a measurement, or for a
# compiler that lacks them); the result is the same programs.

option(LANTERN_UNITY_TESTS "Build the test executables as unity builds" ON)

# The headers of each family: those that most of its sources include, directly or through the project's own
# headers. Beast only for the tests: of the service's libraries, two sources use it, and the larger set costs
# every other source more to load than it saves those two.
set(lantern_pch_std <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <deque> <functional> <list> <map>
    <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)
set(lantern_pch_service ${lantern_pch_std}
    <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/read.hpp> <boost/asio/ssl/context.hpp> <boost/asio/ssl/stream.hpp> <boost/asio/steady_timer.hpp>
    <boost/asio/strand.hpp> <boost/asio/write.hpp> <boost/date_time/posix_time/posix_time_types.hpp>
    <boost/filesystem.hpp> <boost/log/expressions/formatter.hpp> <boost/log/expressions/keyword.hpp>
    <boost/log/sinks/sink.hpp> <boost/log/sources/record_ostream.hpp> <boost/log/sources/severity_logger.hpp>)
set(lantern_pch_gtest <gmock/gmock.h> <gtest/gtest.h>)
set(lantern_pch_service_tests ${lantern_pch_service} <boost/beast/core.hpp> <boost/beast/http.hpp>
    <boost/beast/ssl.hpp> <boost/beast/websocket.hpp> <boost/beast/websocket/ssl.hpp> ${lantern_pch_gtest})
set(lantern_pch_wxbase ${lantern_pch_std} <wx/arrstr.h> <wx/datetime.h> <wx/dir.h> <wx/event.h> <wx/filename.h>
    <wx/intl.h> <wx/log.h> <wx/string.h> <wx/strconv.h> <wx/thread.h> <wx/timer.h> <wx/tokenzr.h> <wx/utils.h>)
set(lantern_pch_wxgui ${lantern_pch_wxbase} <wx/wx.h> <wx/artprov.h> <wx/listctrl.h> <wx/treectrl.h>
    <wx/xrc/xmlres.h>)
set(lantern_pch_wxbase_tests ${lantern_pch_wxbase} ${lantern_pch_gtest})
set(lantern_pch_wxgui_tests ${lantern_pch_wxgui} ${lantern_pch_gtest})

# Every target defined in dir and the folders below it.
function(lantern_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        lantern_targets_below(${sub} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Everything target links, directly or through the project's own libraries (imported targets by name only).
function(lantern_link_closure target out)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue name)
        if(name MATCHES "^\\$<LINK_ONLY:(.+)>$")
            set(name ${CMAKE_MATCH_1})
        endif()
        if(name IN_LIST seen OR NOT TARGET ${name})
            continue()
        endif()
        list(APPEND seen ${name})
        get_target_property(imported ${name} IMPORTED)
        if(imported)
            continue()
        endif()
        get_target_property(type ${name} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${name} LINK_LIBRARIES)
            if(links)
                list(APPEND queue ${links})
            endif()
        endif()
        get_target_property(interface_links ${name} INTERFACE_LINK_LIBRARIES)
        if(interface_links)
            list(APPEND queue ${interface_links})
        endif()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The family of a target that compiles C++ (empty when none fits), and whether it is a test executable.
function(lantern_target_family target family_out test_out)
    lantern_link_closure(${target} links)
    set(test OFF)
    if("GTest::gtest" IN_LIST links OR "GTest::GTest" IN_LIST links)
        set(test ON)
    endif()
    if("cargohold_ui" IN_LIST links OR "wx::gui" IN_LIST links)
        set(family wxgui)
    elseif("wx::base" IN_LIST links)
        set(family wxbase)
    elseif("lantern_common" IN_LIST links)
        set(family service)
    else()
        set(family "")
    endif()
    if(family AND test)
        string(APPEND family _tests)
    endif()
    set(${family_out} "${family}" PARENT_SCOPE)
    set(${test_out} ${test} PARENT_SCOPE)
endfunction()

function(lantern_apply_build_speed)
    lantern_targets_below(${PROJECT_SOURCE_DIR} targets)
    # One object library per family builds its headers, with what every member of the family links and nothing
    # else: a definition of one member (a test's data path) would make the headers unusable for the others.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/precompiled/empty.cpp CONTENT "")
    # (The service's headers are built with what lantern_common links, since lantern_common itself is a member.)
    get_target_property(family_links_service lantern_common INTERFACE_LINK_LIBRARIES)
    set(family_links_service_tests ${family_links_service} GTest::gtest GTest::gmock)
    set(family_links_wxbase wx::base)
    set(family_links_wxgui wx::gui)
    set(family_links_wxbase_tests wx::base GTest::gtest GTest::gmock)
    set(family_links_wxgui_tests wx::gui GTest::gtest GTest::gmock)
    foreach(family service service_tests wxbase wxgui wxbase_tests wxgui_tests)
        add_library(lantern_pch_${family} OBJECT ${CMAKE_BINARY_DIR}/precompiled/empty.cpp)
        target_link_libraries(lantern_pch_${family} PRIVATE ${family_links_${family}})
        target_precompile_headers(lantern_pch_${family} PRIVATE ${lantern_pch_${family}})
    endforeach()
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
        if(NOT sources)
            continue() # C only
        endif()
        lantern_target_family(${target} family test)
        if(test AND type STREQUAL "EXECUTABLE" AND LANTERN_UNITY_TESTS)
            set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
            # The files of a batch are included into one source, so gcc takes each for a header and warns of
            # every fixture in an anonymous namespace that a test derives from.
            target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
        endif()
        if(test AND type STREQUAL "EXECUTABLE")
            target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>) # after the type's -O2
        endif()
        if(family)
            target_precompile_headers(${target} REUSE_FROM lantern_pch_${family})
        endif()
        # Asio's TLS headers give every object that includes them the TLS error category, which calls OpenSSL.
        if(family MATCHES "^service" AND type STREQUAL "EXECUTABLE")
            target_link_libraries(${target} PRIVATE OpenSSL::SSL OpenSSL::Crypto)
        endif()
    endforeach()
endfunction()
