# libFuzzer targets, built with clang while the product builds with g++. Nothing is
# defined when no clang is found.
#
# corvex_fuzz_objects(<out-var> NAME <target>
#     SOURCES <files>...               one object per source, in the build tree under fuzz-objects/
#     [INCLUDES <dirs>...])            include directories besides the tree's own
#
# Compiles each source once for every fuzz target (a source asked for again gives the object
# made before), with header dependencies, so objects build in parallel and incrementally.
# <target> is a custom target of this directory that builds them (those made for an earlier
# target through that target's own).
#
# corvex_fuzz_target(<target>
#     OUTPUT <binary>                  fuzzer executable, made in this directory's build tree
#     SOURCES <files>...               the LLVMFuzzerTestOneInput entry and the code it runs
#     [OBJECTS <objects>...]           objects of corvex_fuzz_objects to link as well
#     [OBJECT_TARGETS <targets>...]    the targets that build them
#     [INCLUDES <dirs>...]             include directories besides the tree's own
#     [LINK <targets>...]              product libraries of this build, linked as g++ built them
#                                      (in one group, so their order does not matter) with the
#                                      system libraries the product links; the binary is linked
#                                      again when one of them changes
#     [LIBS <linker args>...]
#     CORPUS <dirs>...)                committed inputs: the seeds, then the reproducers of findings
#
# Every fuzz target is listed in <build>/fuzz-targets.txt (name, binary, corpus dirs) for
# scripts/test, and the target `fuzz` builds them all.

include_guard(GLOBAL)

find_program(CORVEX_FUZZ_CXX NAMES clang++-14 clang++)
set(CORVEX_FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -w
    -fmacro-prefix-map=${CMAKE_BINARY_DIR}/chipcore/= -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/chipcore/=
    CACHE INTERNAL "")

function(corvex_fuzz_objects out)
  cmake_parse_arguments(F "" "NAME" "SOURCES;INCLUDES" ${ARGN})
  set(objects)
  set(made)
  set(owners)
  set(includes)
  foreach(dir ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR} ${F_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  foreach(src ${F_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${abs})
    if(rel MATCHES "^\\.\\./")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
      set(rel source/${rel})
    else()
      set(rel build/${rel})
    endif()
    set(obj ${CMAKE_BINARY_DIR}/fuzz-objects/${rel}.o)
    string(MAKE_C_IDENTIFIER ${rel} key)
    get_property(owner GLOBAL PROPERTY CORVEX_FUZZ_OBJECT_${key})
    if(owner)
      list(APPEND owners ${owner})
    else()
      set_property(GLOBAL PROPERTY CORVEX_FUZZ_OBJECT_${key} ${F_NAME})
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${CORVEX_FUZZ_CXX} ${CORVEX_FUZZ_FLAGS} ${includes} -MD -MF ${obj}.d -c ${abs} -o ${obj}
        DEPENDS ${abs}
        DEPFILE ${obj}.d
        COMMENT "fuzz object ${rel}"
        VERBATIM)
      list(APPEND made ${obj})
    endif()
    list(APPEND objects ${obj})
  endforeach()
  add_custom_target(${F_NAME} DEPENDS ${made})
  if(owners)
    list(REMOVE_DUPLICATES owners)
    add_dependencies(${F_NAME} ${owners})
  endif()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

function(corvex_fuzz_target target)
  cmake_parse_arguments(F "" "OUTPUT" "SOURCES;OBJECTS;OBJECT_TARGETS;LINK;LIBS;CORPUS;INCLUDES" ${ARGN})
  corvex_fuzz_objects(own NAME ${target}-objects SOURCES ${F_SOURCES} INCLUDES ${F_INCLUDES})
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/${F_OUTPUT})
  set(linked)
  if(F_LINK)
    set(linked -Wl,--start-group)
    foreach(lib ${F_LINK})
      list(APPEND linked $<TARGET_FILE:${lib}>)
    endforeach()
    list(APPEND linked -Wl,--end-group ${PCSC_LINK_LIBRARIES} ${CBOR_LINK_LIBRARIES} ${SAFEC_LINK_LIBRARIES}
         ${UUID_LINK_LIBRARIES} -lcrypto -lz -lpthread -lrt)
  endif()
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${CORVEX_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${own} ${F_OBJECTS} ${linked} ${F_LIBS}
            -o ${binary}
    DEPENDS ${own} ${F_OBJECTS} ${F_LINK}
    COMMENT "libFuzzer target ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${binary})
  add_dependencies(${target} ${target}-objects ${F_OBJECT_TARGETS})
  string(REPLACE ";" "," corpus "${F_CORPUS}")
  set_property(GLOBAL APPEND PROPERTY CORVEX_FUZZ_TARGETS "${target} ${binary} ${corpus}")
endfunction()

# Called once the whole tree is configured.
function(corvex_fuzz_finish)
  get_property(targets GLOBAL PROPERTY CORVEX_FUZZ_TARGETS)
  set(text "")
  set(names)
  foreach(t ${targets})
    string(APPEND text "${t}\n")
    string(REGEX REPLACE " .*" "" name "${t}")
    list(APPEND names ${name})
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}")
  if(names)
    add_custom_target(fuzz)
    add_dependencies(fuzz ${names})
  endif()
endfunction()

if(CORVEX_FUZZ_CXX)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvex_fuzz_finish)
endif()
