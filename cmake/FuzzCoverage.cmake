# cmake -DBINARY=<fuzzer> -DCORPUS=<dir,dir...> -DFUNCTIONS=<name,name...> -P FuzzCoverage.cmake
#
# Replays the committed corpus through the fuzzer with coverage and fails when one of the named
# functions was never entered, so a target that stops reaching its parser is noticed.

if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "${BINARY} is not built (cmake --build <dir> --target fuzz)")
endif()
string(REPLACE "," ";" dirs "${CORPUS}")
string(REPLACE "," ";" functions "${FUNCTIONS}")
execute_process(
  COMMAND ${BINARY} -runs=0 -print_coverage=1 -rss_limit_mb=2048 -timeout=60 ${dirs}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  # The crash report, without the coverage listing that follows it.
  string(REGEX REPLACE "\nCOVERAGE:.*" "" out "${out}")
  string(LENGTH "${out}" n)
  math(EXPR from "${n} - 4000")
  if(from LESS 0)
    set(from 0)
  endif()
  string(SUBSTRING "${out}" ${from} -1 tail)
  message(FATAL_ERROR "the corpus replay failed (${rc}):\n${tail}")
endif()
# One "COVERED_FUNC: hits: N edges: a/b <qualified name>(<parameters>) <file>:<line>" per function
# entered.
string(REGEX MATCHALL "\nCOVERED_FUNC: [^\n]*" covered "${out}")
set(missing)
foreach(fn ${functions})
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${fn}")
  set(found FALSE)
  foreach(line ${covered})
    if(line MATCHES "[ :]${pattern}(<[^ ]*>)?[( ]")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing ${fn})
  endif()
endforeach()
list(LENGTH covered count)
if(missing)
  string(REPLACE ";" ", " missing "${missing}")
  message(FATAL_ERROR "not reached by the corpus: ${missing} (${count} functions reached)")
endif()
message(STATUS "every named function reached (${count} functions reached)")
