# kelmir_module(<name> [DEPS <module>...] [LIBS <target>...] [FLOORS <folder>...])
# A module is one static library, kelmir_<name>, built from every .cpp
# below src/<name>/. Headers are included as "<name>/<file>.h".
#
# Every source of the module may include only headers of the modules listed
# before it in KELMIR_MODULES, and of itself. A module split into folders
# names them with FLOORS, lowest first: every source then lies in one of
# them and includes only headers of its own floor and the floors below, as
# "<name>/<folder>/<file>.h". Configuring stops with the list of includes
# that break either rule.
function(kelmir_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;EXTRA_SOURCES;FLOORS" ${ARGN})
  kelmir_check_includes(${name} "${ARG_FLOORS}")
  # The module's tests lie on the same floors (kelmir_check_include_tree).
  set_property(GLOBAL PROPERTY KELMIR_FLOORS_${name} "${ARG_FLOORS}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(kelmir_${name} STATIC ${srcs} ${ARG_EXTRA_SOURCES})
  target_include_directories(kelmir_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(d IN LISTS ARG_DEPS)
    target_link_libraries(kelmir_${name} PUBLIC kelmir_${d})
  endforeach()
  if(ARG_LIBS)
    target_link_libraries(kelmir_${name} PUBLIC ${ARG_LIBS})
  endif()
  # A build that only checks for warnings compiles each batch of sources as
  # one unit: less than half the time of file by file, since most of a file's
  # cost is the headers it shares with its neighbours.
  if(KELMIR_UNITY_LIBRARIES)
    set_target_properties(kelmir_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# kelmir_check_includes(<name> <floors>)
# The include rules of kelmir_module, checked by reading every source of
# src/<name>/ for its includes of project headers.
function(kelmir_check_includes name floors)
  kelmir_check_include_tree(${name} src "${floors}")
endfunction()

# kelmir_check_include_tree(<name> <src|tests> <floors>)
# Reads every source below <tree>/<name>/ for its includes of project headers
# and stops configuring with the list of those that break the order of
# modules or floors. A header named by a path that climbs ("../x.h") would
# slip past a check that reads the module from the path's first folder, so in
# src/ such a path is refused outright; in tests/ it must stay inside the
# test folder of its own module and floor.
function(kelmir_check_include_tree name tree floors)
  list(FIND KELMIR_MODULES ${name} level)
  if(level EQUAL -1)
    message(FATAL_ERROR "Module ${name} is not listed in KELMIR_MODULES")
  endif()
  set(root ${CMAKE_SOURCE_DIR}/${tree}/${name})
  list(JOIN floors " < " floorText)
  file(GLOB_RECURSE files ${root}/*.cpp ${root}/*.h)
  set(broken "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
    set(floor -1)
    if(floors)
      file(RELATIVE_PATH inside ${root} ${file})
      if(inside MATCHES "^([^/]+)/")
        list(FIND floors ${CMAKE_MATCH_1} floor)
      endif()
      if(floor EQUAL -1)
        list(APPEND broken "${rel} lies on none of the floors of ${name} (${floorText})")
        continue()
      endif()
    endif()
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]*/|<[A-Za-z_]+/)")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
      if(header MATCHES "(^|/)\\.\\.?/")
        if(tree STREQUAL "src")
          list(APPEND broken "${rel} includes ${header}: name a header by its module, not by a relative path")
          continue()
        endif()
        get_filename_component(dir ${file} DIRECTORY)
        get_filename_component(target "${dir}/${header}" ABSOLUTE)
        file(RELATIVE_PATH targetInside ${root} ${target})
        if(targetInside MATCHES "^\\.\\./")
          list(APPEND broken "${rel} includes ${header}, which lies outside ${tree}/${name}")
        elseif(floors)
          set(targetFloor -1)
          if(targetInside MATCHES "^([^/]+)/")
            list(FIND floors ${CMAKE_MATCH_1} targetFloor)
          endif()
          if(targetFloor GREATER floor OR targetFloor EQUAL -1)
            list(APPEND broken "${rel} includes ${header}, which lies above its floor")
          endif()
        endif()
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" module "${header}")
      list(FIND KELMIR_MODULES "${module}" target)
      if(target GREATER level)
        list(APPEND broken "${rel} includes ${header}: ${module} comes after ${name}")
      elseif(target EQUAL level AND floors)
        set(targetFloor -1)
        if(header MATCHES "^[^/]+/([^/]+)/")
          list(FIND floors ${CMAKE_MATCH_1} targetFloor)
        endif()
        if(targetFloor EQUAL -1)
          list(APPEND broken "${rel} includes ${header}, which lies on none of the floors of ${name}")
        elseif(targetFloor GREATER floor)
          list(GET floors ${floor} from)
          list(GET floors ${targetFloor} to)
          list(APPEND broken "${rel} includes ${header}: ${to} is above ${from}")
        endif()
      endif()
    endforeach()
  endforeach()
  if(broken)
    list(JOIN broken "\n  " text)
    message(SEND_ERROR "Includes against the order of modules and floors:\n  ${text}")
  endif()
endfunction()

# kelmir_test_module(<name> [LIBS <target>...])
# One GoogleTest binary, test_<name>, from every .cpp below tests/<name>/.
function(kelmir_test_module name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE kelmir_${name} ${ARG_LIBS}
                        GTest::gmock GTest::gtest_main)
  # The shared test helpers of this module's level.
  list(FIND KELMIR_MODULES ${name} level)
  list(FIND KELMIR_MODULES verifier verifierLevel)
  if(level GREATER_EQUAL verifierLevel)
    target_link_libraries(test_${name} PRIVATE kelmir_test_support_verifier)
  else()
    target_link_libraries(test_${name} PRIVATE kelmir_test_support)
  endif()
  target_compile_definitions(test_${name} PRIVATE
      KELMIR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/${name}/data"
      KELMIR_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples"
      KELMIR_TEST_MODELS_DIR="${CMAKE_SOURCE_DIR}/tests/models")
  kelmir_add_gtest(test_${name})
endfunction()

# kelmir_add_gtest(<target>)
# Registers a GoogleTest binary with ctest as a few shards rather than one
# entry per test: a sanitizer-built process takes most of a second to start,
# which one-process-per-test would pay thousands of times on a small machine.
function(kelmir_add_gtest target)
  # Every test file includes the test framework, whose headers alone take
  # seconds to parse under the sanitizers: parse them once per binary.
  if(KELMIR_PCH)
    target_precompile_headers(${target} PRIVATE
        <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <map> <memory>
        <sstream> <functional> <algorithm>)
  endif()
  # Under the sanitizers, optimising the test files themselves costs about a
  # third of their compile time and buys little: the code under test lives in
  # the libraries, which keep their optimisation.
  if(KELMIR_SANITIZE AND KELMIR_FAST_TEST_BUILD)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # Under the sanitizers a test file takes 5-6 s to compile, 2.3 s of it
  # parsing the headers it shares with its neighbours; eight files compiled
  # as one unit take about 22 s instead of 42 s.
  if(KELMIR_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE 8)
  endif()
  set(shards 4)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${target}/shard-${i} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target}/shard-${i} PROPERTIES
        TIMEOUT 600
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()
