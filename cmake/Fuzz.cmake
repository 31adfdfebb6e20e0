# libFuzzer targets, built with clang while the product builds with g++. Nothing is
# defined when no clang is found.
#
# corvex_fuzz_objects(<out-var> NAME <target>
#     SOURCES <files>...               one object per source, in the build tree under fuzz-objects/
#     [INCLUDES <dirs>...]             include directories besides the tree's own and PC/SC's
#     [DEFINES <name=value>...]        preprocessor definitions
#     [LIKE <product target>])         compiled with that target's include directories and
#                                      definitions as well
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
#     [DEFINES <name=value>...]        preprocessor definitions of the target's own sources
#     [LINK <targets>...]              product libraries of this build: each is compiled again with
#                                      clang, the sanitizers and coverage (corvex_fuzz_library) and
#                                      linked in one group (so their order does not matter) with
#                                      the system libraries the product links, and with the link
#                                      options that they and the targets below them give their
#                                      users (INTERFACE_LINK_OPTIONS, as a product binary gets them)
#     [LIBS <linker args>...]
#     CORPUS <dirs>...                 committed inputs: the seeds, then the reproducers of findings
#     [FUNCTIONS <names>...])          functions of the parser the target is for: the CTest check
#                                      <target>.coverage replays the corpus and fails when one of
#                                      them is not reached (a qualified name, matched before its
#                                      parameter list)
#
# corvex_fuzz_library(<out-var> <product target>)
#     The product library's sources as clang fuzz objects in one archive, made once per build
#     tree (fuzz-libs/lib<target>.a); <out-var> is the archive, and the target that makes it is
#     fuzz-lib-<target>.
#
# Every fuzz target is listed in <build>/fuzz-targets.txt (name, binary, corpus dirs) for
# scripts/test, and the target `fuzz` builds them all. The coverage checks carry the CTest label
# `fuzz` (scripts/test runs them after building the targets).

include_guard(GLOBAL)

find_program(CORVEX_FUZZ_CXX NAMES clang++-14 clang++)
find_program(CORVEX_FUZZ_CCACHE ccache)
set(CORVEX_FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -w
    -fmacro-prefix-map=${CMAKE_BINARY_DIR}/chipcore/= -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/chipcore/=
    CACHE INTERNAL "")

function(corvex_fuzz_objects out)
  cmake_parse_arguments(F "" "NAME;LIKE" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(objects)
  set(made)
  set(owners)
  set(includes)
  foreach(dir ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR} ${PCSC_INCLUDE_DIRS} ${F_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  foreach(def ${F_DEFINES})
    list(APPEND includes -D${def})
  endforeach()
  if(F_LIKE)
    # Without the system directory: clang's C++ headers reach it through #include_next.
    set(inc "$<FILTER:$<TARGET_PROPERTY:${F_LIKE},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include/?$>")
    set(defs "$<TARGET_PROPERTY:${F_LIKE},COMPILE_DEFINITIONS>")
    list(APPEND includes "$<$<BOOL:${inc}>:-I$<JOIN:${inc},$<SEMICOLON>-I>>"
                         "$<$<BOOL:${defs}>:-D$<JOIN:${defs},$<SEMICOLON>-D>>")
  endif()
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
        COMMAND ${CORVEX_FUZZ_CCACHE} ${CORVEX_FUZZ_CXX} ${CORVEX_FUZZ_FLAGS} ${includes} -MD -MF ${obj}.d
                -c ${abs} -o ${obj}
        DEPENDS ${abs}
        DEPFILE ${obj}.d
        COMMENT "fuzz object ${rel}"
        COMMAND_EXPAND_LISTS
        VERBATIM)
      list(APPEND made ${obj})
    endif()
    list(APPEND objects ${obj})
  endforeach()
  add_custom_target(${F_NAME} DEPENDS ${made})
  set_property(GLOBAL APPEND PROPERTY CORVEX_FUZZ_OBJECT_TARGETS ${F_NAME})
  if(owners)
    list(REMOVE_DUPLICATES owners)
    add_dependencies(${F_NAME} ${owners})
  endif()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

function(corvex_fuzz_library out lib)
  set(archive ${CMAKE_BINARY_DIR}/fuzz-libs/lib${lib}.a)
  set(${out} ${archive} PARENT_SCOPE)
  get_property(done GLOBAL PROPERTY CORVEX_FUZZ_LIBRARY_${lib})
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY CORVEX_FUZZ_LIBRARY_${lib} TRUE)
  get_target_property(type ${lib} TYPE)
  get_target_property(generated ${lib} CORVEX_ASN1_TEXTS)
  set(srcs)
  # Interface targets carry no code and generated modules come as objects (corvex_asn1_fuzz): an
  # empty archive for a library of the tests defined after the target that links it.
  if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT generated)
    get_target_property(srcs ${lib} SOURCES)
  endif()
  get_target_property(srcdir ${lib} SOURCE_DIR)
  get_target_property(bindir ${lib} BINARY_DIR)
  set(abs_srcs)
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    if(IS_ABSOLUTE ${src})
      list(APPEND abs_srcs ${src})
    elseif(EXISTS ${srcdir}/${src})
      list(APPEND abs_srcs ${srcdir}/${src})
    else()
      list(APPEND abs_srcs ${bindir}/${src})
    endif()
  endforeach()
  corvex_fuzz_objects(objects NAME fuzz-lib-${lib}-objects SOURCES ${abs_srcs} LIKE ${lib})
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${CMAKE_AR} qcs ${archive} ${objects}
    DEPENDS ${objects}
    COMMENT "fuzz library ${lib}"
    VERBATIM)
  add_custom_target(fuzz-lib-${lib} DEPENDS ${archive})
  add_dependencies(fuzz-lib-${lib} fuzz-lib-${lib}-objects)
endfunction()

function(corvex_fuzz_target target)
  cmake_parse_arguments(F "" "OUTPUT" "SOURCES;OBJECTS;OBJECT_TARGETS;LINK;LIBS;CORPUS;INCLUDES;DEFINES;FUNCTIONS" ${ARGN})
  corvex_fuzz_objects(own NAME ${target}-objects SOURCES ${F_SOURCES} INCLUDES ${F_INCLUDES} DEFINES ${F_DEFINES})
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/${F_OUTPUT})
  set(linked)
  set(archives)
  set(archive_targets)
  if(F_LINK)
    foreach(lib ${F_LINK})
      if(TARGET ${lib})
        get_target_property(type ${lib} TYPE)
        get_target_property(generated ${lib} CORVEX_ASN1_TEXTS)
        # Interface targets carry no code; generated modules come as objects (corvex_asn1_fuzz).
        if(type STREQUAL "INTERFACE_LIBRARY" OR generated)
          continue()
        endif()
      endif()
      # Made once the whole tree is configured (a library of the tests may come later).
      set_property(GLOBAL APPEND PROPERTY CORVEX_FUZZ_LIBRARIES ${lib})
      list(APPEND archives ${CMAKE_BINARY_DIR}/fuzz-libs/lib${lib}.a)
      list(APPEND archive_targets fuzz-lib-${lib})
    endforeach()
    list(APPEND linked -Wl,--start-group ${archives} -Wl,--end-group ${PCSC_LINK_LIBRARIES} ${CBOR_LINK_LIBRARIES}
         ${SAFEC_LINK_LIBRARIES} ${UUID_LINK_LIBRARIES} -lcrypto -lz -lpthread -lrt)
  endif()
  # The link options of the product libraries, written once the whole tree is configured.
  set(options ${CMAKE_BINARY_DIR}/fuzz-link/${target}.rsp)
  set_property(GLOBAL APPEND PROPERTY CORVEX_FUZZ_LINKED_TARGETS ${target})
  set_property(GLOBAL PROPERTY CORVEX_FUZZ_LINK_OF_${target} ${F_LINK})
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${CORVEX_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${own} ${F_OBJECTS} ${linked} ${F_LIBS}
            @${options} -o ${binary}
    DEPENDS ${own} ${F_OBJECTS} ${archives} ${options}
    COMMENT "libFuzzer target ${target}"
    # A sanitizer link as heavy as the test programs': in their pool.
    JOB_POOL corvex_link
    VERBATIM)
  add_custom_target(${target} DEPENDS ${binary})
  add_dependencies(${target} ${target}-objects ${F_OBJECT_TARGETS} ${archive_targets})
  string(REPLACE ";" "," corpus "${F_CORPUS}")
  set_property(GLOBAL APPEND PROPERTY CORVEX_FUZZ_TARGETS "${target} ${binary} ${corpus}")
  if(F_FUNCTIONS AND CORVEX_TESTS)
    string(REPLACE ";" "," functions "${F_FUNCTIONS}")
    add_test(NAME ${target}.coverage
      COMMAND ${CMAKE_COMMAND} -DBINARY=${binary} "-DCORPUS=${corpus}" "-DFUNCTIONS=${functions}"
              -P ${CMAKE_SOURCE_DIR}/cmake/FuzzCoverage.cmake)
    set_tests_properties(${target}.coverage PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
endfunction()

# The INTERFACE_LINK_OPTIONS of the tree's own targets among the libraries and everything they
# link, in the linker driver's form (LINKER:a,b is -Wl,a,b).
function(corvex_fuzz_link_options out)
  set(seen)
  set(queue ${ARGN})
  set(options)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(lib ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(imported ${lib} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(opts ${lib} INTERFACE_LINK_OPTIONS)
    if(NOT opts)
      set(opts)
    endif()
    foreach(opt ${opts})
      string(REGEX REPLACE "^LINKER:" "-Wl," opt "${opt}")
      string(REGEX REPLACE "^SHELL:" "" opt "${opt}")
      list(APPEND options "${opt}")
    endforeach()
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES options)
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# Called once the whole tree is configured.
function(corvex_fuzz_finish)
  get_property(linked GLOBAL PROPERTY CORVEX_FUZZ_LINKED_TARGETS)
  foreach(t ${linked})
    get_property(libs GLOBAL PROPERTY CORVEX_FUZZ_LINK_OF_${t})
    corvex_fuzz_link_options(options ${libs})
    string(REPLACE ";" "\n" text "${options}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-link/${t}.rsp CONTENT "${text}\n")
  endforeach()
  get_property(targets GLOBAL PROPERTY CORVEX_FUZZ_TARGETS)
  set(text "")
  set(names)
  foreach(t ${targets})
    string(APPEND text "${t}\n")
    string(REGEX REPLACE " .*" "" name "${t}")
    list(APPEND names ${name})
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}")
  get_property(libraries GLOBAL PROPERTY CORVEX_FUZZ_LIBRARIES)
  foreach(lib ${libraries})
    corvex_fuzz_library(archive ${lib})
  endforeach()
  # Fuzz objects include generated headers of any module: the generation comes first.
  get_property(objects GLOBAL PROPERTY CORVEX_FUZZ_OBJECT_TARGETS)
  get_property(generation GLOBAL PROPERTY CORVEX_FUZZ_GENERATION_TARGETS)
  if(generation)
    foreach(t ${objects})
      add_dependencies(${t} ${generation})
    endforeach()
  endif()
  if(names)
    add_custom_target(fuzz)
    add_dependencies(fuzz ${names})
  endif()
endfunction()

if(CORVEX_FUZZ_CXX)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvex_fuzz_finish)
endif()
