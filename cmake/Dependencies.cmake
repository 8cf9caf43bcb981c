# Finds every library the two programs and their tests link, and wraps the ones without CMake targets
# in imported targets so that each component names only what it uses.

find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread filesystem log log_setup locale date_time chrono)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
include(GoogleTest)

# TinyXML 2.6 ships no pkg-config file; it is built with STL strings.
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(tinyxml::tinyxml INTERFACE IMPORTED)
target_include_directories(tinyxml::tinyxml INTERFACE ${TINYXML_INCLUDE_DIR})
target_compile_definitions(tinyxml::tinyxml INTERFACE TIXML_USE_STL)
target_link_libraries(tinyxml::tinyxml INTERFACE ${TINYXML_LIBRARY})

# wxWidgets through wx-config: wx::base for the window-less engine and settings code, wx::gui for windows.
find_program(WX_CONFIG wx-config REQUIRED)
function(lantern_wx_target name libs)
    execute_process(COMMAND ${WX_CONFIG} --unicode=yes --cxxflags ${libs}
                    OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${WX_CONFIG} --unicode=yes --libs ${libs}
                    OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
    separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
    # The include folders become the imported target's own, so that they are system headers to its users.
    set(includes "")
    set(options "")
    foreach(flag IN LISTS cxxflags)
        if(flag MATCHES "^-I(.+)")
            list(APPEND includes "${CMAKE_MATCH_1}")
        else()
            list(APPEND options "${flag}")
        endif()
    endforeach()
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${name} INTERFACE ${includes})
    target_compile_options(${name} INTERFACE ${options})
    target_link_libraries(${name} INTERFACE ${ldflags})
endfunction()
lantern_wx_target(wx::base "base,net")
lantern_wx_target(wx::gui "base,net,core,adv,aui,xrc,html,xml")

# Adds a GoogleTest executable for one component, registered with CTest under "<component>." and labelled
# with the component's name. ENVIRONMENT entries ("NAME=value") are set for each of its tests. CTest names are
# gtest's own (NO_PRETTY_VALUES): a parameterised case is named by its suite's name generator, never by the
# printed parameter, which may hold blanks or the bytes of a struct (testbed.test_names checks every name).
function(lantern_add_tests component)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    add_executable(${component}_tests ${ARG_SOURCES})
    target_link_libraries(${component}_tests PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(properties LABELS ${component})
    if(ARG_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${component}_tests TEST_PREFIX "${component}." DISCOVERY_TIMEOUT 60
                         NO_PRETTY_VALUES NO_PRETTY_TYPES PROPERTIES ${properties})
endfunction()
