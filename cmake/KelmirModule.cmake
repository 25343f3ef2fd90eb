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

# The include lines the checks read: a header named with a folder (those of
# the modules, and the shared test helpers as "support/..."), and every
# include that names no header at all: one computed by a macro
# (#include MACRO), whose header only the preprocessor knows, and
# #include_next, which takes whatever header comes next on the search path.
# Plain includes of a header beside the file, or of the system's headers,
# are not read.
set(KELMIR_INCLUDE_LINES
    "^[ \t]*#[ \t]*include([ \t]*(\"[^\"]*/|<[A-Za-z_]+/)|_next|[ \t]*[^ \t\"<])")

# kelmir_header_of(<line> <rel> <out>)
# The header that the include line names, or empty after appending to the
# caller's list `broken` why a line that names none is refused.
function(kelmir_header_of line rel out)
  if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
  if(line MATCHES "^[ \t]*#[ \t]*include_next")
    list(APPEND broken "${rel} uses #include_next, which takes whichever header comes next on the search path: include the header by its own name")
  else()
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([^ \t]*).*" "\\1" what "${line}")
    list(APPEND broken "${rel} computes an include (#include ${what}): name the header itself, so that the order of modules and floors can be checked")
  endif()
  set(broken "${broken}" PARENT_SCOPE)
endfunction()

# kelmir_check_header(<header> <rel> <level> <floors> <floor> <via>)
# Appends to the caller's list `broken` when the header, included by rel
# (directly, or through the shared test helper via), belongs to a module
# after the one of the given level, or to a floor above floor of its own.
function(kelmir_check_header header rel level floors floor via)
  set(by "${rel} includes ${header}")
  if(via)
    set(by "${rel} includes ${via}, which brings in ${header}")
  endif()
  string(REGEX MATCH "^[^/]+" module "${header}")
  list(FIND KELMIR_MODULES "${module}" target)
  if(target GREATER level)
    list(GET KELMIR_MODULES ${level} name)
    list(APPEND broken "${by}: ${module} comes after ${name}")
  elseif(target EQUAL level AND floors)
    set(targetFloor -1)
    if(header MATCHES "^[^/]+/([^/]+)/")
      list(FIND floors ${CMAKE_MATCH_1} targetFloor)
    endif()
    if(targetFloor EQUAL -1)
      list(GET KELMIR_MODULES ${level} name)
      list(APPEND broken "${by}, which lies on none of the floors of ${name}")
    elseif(targetFloor GREATER floor)
      list(GET floors ${floor} from)
      list(GET floors ${targetFloor} to)
      list(APPEND broken "${by}: ${to} is above ${from}")
    else()
      return()
    endif()
  else()
    return()
  endif()
  set(broken "${broken}" PARENT_SCOPE)
endfunction()

# kelmir_scan_test_support()
# Reads the shared test helpers (tests/support) once per configure: for each
# of their headers, the module headers it brings in, itself or through the
# helpers it includes, kept as the global property
# KELMIR_SUPPORT_<support/...>. A test that includes a helper is checked as
# if it included those itself: the helpers belong to no module, and would
# otherwise carry any header into any test. Stops configuring when a helper
# names a header by a relative path (name it from tests/ as "support/...",
# or by its module) or names none (see kelmir_header_of).
function(kelmir_scan_test_support)
  get_property(scanned GLOBAL PROPERTY KELMIR_SUPPORT_SCANNED)
  if(scanned)
    return()
  endif()
  set_property(GLOBAL PROPERTY KELMIR_SUPPORT_SCANNED TRUE)
  set(tests ${CMAKE_SOURCE_DIR}/tests)
  file(GLOB_RECURSE files ${tests}/support/*.h ${tests}/support/*.cpp)
  set(broken "")
  set(helpers "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
    file(RELATIVE_PATH name ${tests} ${file})
    get_filename_component(dir ${name} DIRECTORY)
    list(APPEND helpers ${name})
    # Every include: a helper beside this one is named without a folder.
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    set(modules "")
    set(included "")
    foreach(line IN LISTS lines)
      kelmir_header_of("${line}" ${rel} header)
      if(header STREQUAL "")
        continue()
      endif()
      if(header MATCHES "(^|/)\\.\\.?/")
        list(APPEND broken "${rel} includes ${header}: name a header by its module, or a helper as support/..., not by a relative path")
      elseif(line MATCHES "\"" AND EXISTS ${tests}/${dir}/${header})
        list(APPEND included ${dir}/${header})
      elseif(header MATCHES "^support/")
        list(APPEND included ${header})
      elseif(header MATCHES "^([^/]+)/")
        list(FIND KELMIR_MODULES ${CMAKE_MATCH_1} level)
        if(NOT level EQUAL -1)
          list(APPEND modules ${header})
        endif()
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY KELMIR_SUPPORT_MODULES_${name} "${modules}")
    set_property(GLOBAL PROPERTY KELMIR_SUPPORT_INCLUDED_${name} "${included}")
  endforeach()
  # What each helper brings in, through any chain of helpers.
  foreach(name IN LISTS helpers)
    set(pending ${name})
    set(seen "")
    set(brought "")
    while(pending)
      list(POP_FRONT pending next)
      if(next IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${next})
      get_property(modules GLOBAL PROPERTY KELMIR_SUPPORT_MODULES_${next})
      get_property(included GLOBAL PROPERTY KELMIR_SUPPORT_INCLUDED_${next})
      list(APPEND brought ${modules})
      list(APPEND pending ${included})
    endwhile()
    list(REMOVE_DUPLICATES brought)
    set_property(GLOBAL PROPERTY KELMIR_SUPPORT_${name} "${brought}")
  endforeach()
  if(broken)
    list(JOIN broken "\n  " text)
    message(SEND_ERROR "Includes the checks cannot follow in the shared test helpers:\n  ${text}")
  endif()
endfunction()

# kelmir_check_include_tree(<name> <src|tests> <floors>)
# Reads every source below <tree>/<name>/ for its includes of project headers
# and stops configuring with the list of those that break the order of
# modules or floors. A header named by a path that climbs ("../x.h") would
# slip past a check that reads the module from the path's first folder, so in
# src/ such a path is refused outright; in tests/ it must stay inside the
# test folder of its own module and floor. A shared test helper
# ("support/...") counts as the module headers it brings in (see
# kelmir_scan_test_support). An include that names no header is refused
# everywhere (see kelmir_header_of).
function(kelmir_check_include_tree name tree floors)
  list(FIND KELMIR_MODULES ${name} level)
  if(level EQUAL -1)
    message(FATAL_ERROR "Module ${name} is not listed in KELMIR_MODULES")
  endif()
  if(tree STREQUAL "tests")
    kelmir_scan_test_support()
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
    file(STRINGS ${file} includes REGEX "${KELMIR_INCLUDE_LINES}")
    foreach(line IN LISTS includes)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
        set(header "${CMAKE_MATCH_1}")
      else()
        kelmir_header_of("${line}" ${rel} header)
        continue()
      endif()
      # One test for the two rare kinds, told apart inside.
      if(header MATCHES "^support/|(^|/)\\.\\.?/")
        if(NOT header MATCHES "(^|/)\\.\\.?/")
          if(tree STREQUAL "tests")
            get_property(brought GLOBAL PROPERTY KELMIR_SUPPORT_${header})
            foreach(module IN LISTS brought)
              kelmir_check_header(${module} ${rel} ${level} "${floors}" ${floor} ${header})
            endforeach()
          endif()
        elseif(tree STREQUAL "src")
          list(APPEND broken "${rel} includes ${header}: name a header by its module, not by a relative path")
        else()
          # Read from the file's folder, as the compiler reads it first; a
          # path that leads nowhere from there is read from the search path.
          get_filename_component(dir ${file} DIRECTORY)
          get_filename_component(target "${dir}/${header}" ABSOLUTE)
          file(RELATIVE_PATH targetInside ${root} ${target})
          if(targetInside MATCHES "^\\.\\./")
            list(APPEND broken "${rel} includes ${header}, which lies outside ${tree}/${name}")
          elseif(NOT EXISTS "${dir}/${header}")
            list(APPEND broken "${rel} includes ${header}, which leads to no header from its folder: the search path would choose one")
          elseif(floors)
            set(targetFloor -1)
            if(targetInside MATCHES "^([^/]+)/")
              list(FIND floors ${CMAKE_MATCH_1} targetFloor)
            endif()
            if(targetFloor GREATER floor OR targetFloor EQUAL -1)
              list(APPEND broken "${rel} includes ${header}, which lies above its floor")
            endif()
          endif()
        endif()
        continue()
      endif()
      # Most includes keep to the order: that answer comes without a call,
      # and kelmir_check_header says what is wrong with the others.
      string(REGEX MATCH "^[^/]+" module "${header}")
      list(FIND KELMIR_MODULES "${module}" target)
      if(target LESS level OR (target EQUAL level AND NOT floors))
        continue()
      endif()
      if(target EQUAL level AND header MATCHES "^[^/]+/([^/]+)/")
        list(FIND floors ${CMAKE_MATCH_1} targetFloor)
        if(targetFloor GREATER -1 AND NOT targetFloor GREATER floor)
          continue()
        endif()
      endif()
      kelmir_check_header(${header} ${rel} ${level} "${floors}" ${floor} "")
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

# kelmir_link_outside(<target> SHARED <library>... ARCHIVES <name>...)
# Links a module to an outside library: to the static archives lib<name>.a
# in a program whose KELMIR_STATIC_LINK property is set (the server, when
# KELMIR_STATIC_SERVER is on), to the shared forms in every other. The
# choice is made per program, since a module is linked into many. Parts of
# the C library stay plain names among the archives: the linker takes them
# in the form of the rest of the C library.
function(kelmir_link_outside target)
  cmake_parse_arguments(ARG "" "" "SHARED;ARCHIVES" ${ARGN})
  set(archives "")
  if(KELMIR_STATIC_SERVER)
    foreach(lib IN LISTS ARG_ARCHIVES)
      if(lib MATCHES "^(c|m|dl|pthread|rt)$")
        list(APPEND archives ${lib})
      else()
        find_library(KELMIR_ARCHIVE_${lib} NAMES lib${lib}.a REQUIRED)
        list(APPEND archives ${KELMIR_ARCHIVE_${lib}})
      endif()
    endforeach()
  endif()
  # Quoted: both forms are lists, which an argument list would split.
  target_link_libraries(${target} PUBLIC
    "$<IF:$<BOOL:$<TARGET_PROPERTY:KELMIR_STATIC_LINK>>,${archives},${ARG_SHARED}>")
endfunction()
