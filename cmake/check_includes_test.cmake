# cmake -DKELMIR_MODULE_FILE=<KelmirModule.cmake> -DWORK=<folder> -P check_includes_test.cmake
#
# The include check of KelmirModule.cmake on small trees planted below WORK:
# a tree that keeps the rules passes, and each way of breaking them stops the
# check with a line that names the file. Each tree is checked by a cmake of
# its own, whose source folder it is, as a configure of the project would
# check it.
cmake_minimum_required(VERSION 3.25)

if(NOT KELMIR_MODULE_FILE OR NOT WORK)
  message(FATAL_ERROR "Give KELMIR_MODULE_FILE and WORK")
endif()

# Three modules, the last with two floors, as the project lists them.
file(WRITE ${WORK}/run.cmake [=[
cmake_minimum_required(VERSION 3.25)
include(${KELMIR_MODULE_FILE})
set(KELMIR_MODULES base model verifier)
foreach(m IN LISTS KELMIR_MODULES)
  set(floors "")
  if(m STREQUAL "verifier")
    set(floors lower upper)
  endif()
  foreach(tree src tests)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${tree}/${m})
      kelmir_check_include_tree(${m} ${tree} "${floors}")
    endif()
  endforeach()
endforeach()
]=])

# A tree that keeps every rule: a module includes one before it, a floor
# the one below, a test a helper that brings in only what its module may
# include, and a test of the upper floor a fixture of the lower one by a
# relative path.
function(plant_base dir)
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/src/base/a.h "#pragma once\n#include <vector>\n")
  file(WRITE ${dir}/src/model/m.h "#pragma once\n#include \"base/a.h\"\n")
  file(WRITE ${dir}/src/verifier/lower/l.h "#pragma once\n#include \"model/m.h\"\n")
  file(WRITE ${dir}/src/verifier/upper/u.h "#pragma once\n#include \"verifier/lower/l.h\"\n")
  file(WRITE ${dir}/tests/support/helper.h "#pragma once\n#include \"beside.h\"\n")
  file(WRITE ${dir}/tests/support/beside.h "#pragma once\n#include \"model/m.h\"\n")
  file(WRITE ${dir}/tests/support/job.h "#pragma once\n#include \"verifier/upper/u.h\"\n")
  file(WRITE ${dir}/tests/model/fixture.h "#pragma once\n")
  file(WRITE ${dir}/tests/model/m_test.cpp
       "#include <gtest/gtest.h>\n#include \"fixture.h\"\n#include \"support/helper.h\"\n")
  file(WRITE ${dir}/tests/verifier/lower/fixture.h "#pragma once\n")
  file(WRITE ${dir}/tests/verifier/upper/u_test.cpp
       "#include \"../lower/fixture.h\"\n#include <support/job.h>\n")
endfunction()

set(failed "")

# check(<case> <expected> [<file> <text>]...)
# Plants the files in a fresh tree and checks it: expected is PASS, or a
# line that the refusal must hold.
function(check case expected)
  set(dir ${WORK}/${case})
  plant_base(${dir})
  set(planted ${ARGN})
  while(planted)
    list(POP_FRONT planted file text)
    file(WRITE ${dir}/${file} "${text}\n")
  endwhile()
  execute_process(COMMAND ${CMAKE_COMMAND} -DKELMIR_MODULE_FILE=${KELMIR_MODULE_FILE}
                          -P ${WORK}/run.cmake
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "PASS")
    if(NOT result EQUAL 0)
      list(APPEND failed "${case}: refused a tree that keeps the rules:\n${out}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failed "${case}: passed, expected: ${expected}")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failed "${case}: refused, but without \"${expected}\":\n${out}")
    endif()
  endif()
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

check(kept PASS)
check(helper_brings_a_later_module
  "tests/model/p_test.cpp includes support/bad.h, which brings in verifier/lower/l.h: verifier comes after model"
  tests/support/bad.h [=[#include "verifier/lower/l.h"]=]
  tests/model/p_test.cpp [=[#include "support/bad.h"]=])
check(helper_brings_a_higher_floor
  "tests/verifier/lower/p_test.cpp includes support/job.h, which brings in verifier/upper/u.h: upper is above lower"
  tests/verifier/lower/p_test.cpp [=[#include "support/job.h"]=])
check(helper_brings_it_through_a_helper
  "tests/base/p_test.cpp includes support/helper.h, which brings in model/m.h: model comes after base"
  tests/base/p_test.cpp [=[#include "support/helper.h"]=])
check(helpers_that_include_each_other
  "tests/model/p_test.cpp includes support/one.h, which brings in verifier/lower/l.h"
  tests/support/one.h [=[#include "support/two.h"]=]
  tests/support/two.h [=[#include "one.h"
#include "verifier/lower/l.h"]=]
  tests/model/p_test.cpp [=[#include "support/one.h"]=])
check(computed_include_in_a_module
  "src/model/p.cpp computes an include (#include SOME_HEADER)"
  src/model/p.cpp [=[#define SOME_HEADER "base/a.h"
#  include SOME_HEADER]=])
check(computed_include_in_a_test
  "tests/verifier/upper/p_test.cpp computes an include (#include HEADER_OF(x))"
  tests/verifier/upper/p_test.cpp [=[#include HEADER_OF(x)]=])
check(computed_include_in_a_helper
  "tests/support/p.h computes an include (#include HELPER)"
  tests/support/p.h [=[#include HELPER]=])
check(include_next_in_a_module
  "src/base/p.h uses #include_next"
  src/base/p.h [=[#include_next <vector>]=])
check(include_next_in_a_test
  "tests/model/p_test.cpp uses #include_next"
  tests/model/p_test.cpp [=[# include_next "model/m.h"]=])
check(relative_include_in_a_module
  "src/model/p.cpp includes ../verifier/lower/l.h: name a header by its module"
  src/model/p.cpp [=[#include "../verifier/lower/l.h"]=])
check(relative_include_out_of_the_tests_of_a_module
  "tests/model/p_test.cpp includes ../verifier/lower/fixture.h, which lies outside tests/model"
  tests/model/p_test.cpp [=[#include "../verifier/lower/fixture.h"]=])
check(relative_include_up_a_floor
  "tests/verifier/lower/p_test.cpp includes ../upper/u_test.cpp, which lies above its floor"
  tests/verifier/lower/p_test.cpp [=[#include "../upper/u_test.cpp"]=])
check(relative_include_through_the_helpers_folder
  "tests/model/p_test.cpp includes support/../verifier/lower/fixture.h, which leads to no header from its folder"
  tests/model/p_test.cpp [=[#include "support/../verifier/lower/fixture.h"]=])
check(relative_include_in_a_helper
  "tests/support/p.h includes ../model/fixture.h: name a header by its module, or a helper as support/..."
  tests/support/p.h [=[#include "../model/fixture.h"]=])

if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "Include check: every planted tree answered as expected")
