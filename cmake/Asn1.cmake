# Generation of the ASN.1 modules: esnacc -C at build time, then scripts/asn1-fixup.
#
# corvex_asn1_module(<target>
#     SOURCES <src/x.asn1>...          module texts of this directory, one generated source each
#     IMPORTS <path/y.asn1>...         module texts of other directories that these import
#                                      (the texts of generated DEPS targets are added already)
#     FIXES <fix>...                   asn1-fixup fixes applied to every module of SOURCES
#     ANY_INDEX <n>                    first index of the open-field registrations that the
#                                      module's OBJECT-TYPE definitions make (esnacc -a)
#     DEPS <targets>...)               other generated module targets and libraries
#
# Defines <target> as an OBJECT library (so static registration objects are never
# dropped by the archiver). Its objects reach only targets that link it directly:
# link every generated group that is used, DEPS of DEPS included. The generated files live in the build tree, under the
# same relative path as their module text, so exception texts name
# "framework-asn1/<dir>/src/<module>".

include_guard(GLOBAL)
include(Fuzz)

find_program(ESNACC_EXECUTABLE esnacc REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CORVEX_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")
pkg_check_modules(ESNACCXX REQUIRED IMPORTED_TARGET GLOBAL libesnaccxx)
# The runtime's static archive where the system has one (position-independent on Debian): the
# module then loads no C++ shared library of its own, and its references into the runtime are
# bound at link time instead of at every load. Only beside the static C++ runtime: the archive's
# references into libstdc++ cannot be bound to the shared one the sanitizer build keeps.
find_library(CORVEX_ESNACC_STATIC NAMES libcxxasn1.a HINTS ${ESNACCXX_LIBRARY_DIRS})
if(CORVEX_ESNACC_STATIC AND NOT CORVEX_SANITIZE)
  set_property(TARGET PkgConfig::ESNACCXX PROPERTY INTERFACE_LINK_LIBRARIES ${CORVEX_ESNACC_STATIC})
endif()

set(CORVEX_ESNACC_VERSION 1.8.1)
execute_process(COMMAND ${ESNACC_EXECUTABLE} -h OUTPUT_VARIABLE _esnacc_out ERROR_VARIABLE _esnacc_out)
if(NOT _esnacc_out MATCHES "Version ([0-9.]+)")
  message(FATAL_ERROR "esnacc: cannot read the compiler version")
endif()
if(NOT CMAKE_MATCH_1 VERSION_EQUAL CORVEX_ESNACC_VERSION OR NOT ESNACCXX_VERSION VERSION_EQUAL CORVEX_ESNACC_VERSION)
  message(FATAL_ERROR "esnacc ${CMAKE_MATCH_1} / libesnaccxx ${ESNACCXX_VERSION} found; the fix-ups are made for "
                      "${CORVEX_ESNACC_VERSION}")
endif()
unset(_esnacc_out)

set(CORVEX_ASN1_FIXUP ${CMAKE_SOURCE_DIR}/scripts/asn1-fixup CACHE INTERNAL "")
# Fixes that every generated module needs (see scripts/asn1-fixup).
# Fixes of runtime faults: every module gets them (asn1-fixup fails a module that has a construct
# one of them mends and does not get it, and lists what each module gets in <module>.runtime-fixes).
set(CORVEX_ASN1_COMMON_FIXES choice-empty choice-id-int choice-constraints required-exhausted constructed-strings
    string-encode open-fields set-length set-repeat list-length clear-lists named-bits-empty int-self-assign
    checked-oids
    CACHE INTERNAL "")

function(corvex_asn1_module target)
  cmake_parse_arguments(A "" "ANY_INDEX" "SOURCES;IMPORTS;FIXES;DEPS" ${ARGN})
  set(generated)
  set(outdirs)
  # Module texts this group may import: those named, and every text of the
  # generated modules it depends on (transitively).
  set(available)
  foreach(imp ${A_IMPORTS})
    get_filename_component(impabs ${imp} ABSOLUTE)
    list(APPEND available ${impabs})
  endforeach()
  foreach(dep ${A_DEPS})
    if(TARGET ${dep})
      get_target_property(texts ${dep} CORVEX_ASN1_TEXTS)
      if(texts)
        list(APPEND available ${texts})
      endif()
    endif()
  endforeach()
  set(own)
  foreach(src ${A_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND own ${abs})
  endforeach()
  foreach(src ${A_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(reldir ${src} DIRECTORY)
    set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${reldir})
    set(imports ${available} ${own})
    list(REMOVE_DUPLICATES imports)
    list(REMOVE_ITEM imports ${abs})
    set(args --esnacc ${ESNACC_EXECUTABLE} --module ${abs} --outdir ${outdir})
    foreach(imp ${imports})
      list(APPEND args --import ${imp})
    endforeach()
    if(DEFINED A_ANY_INDEX)
      list(APPEND args --any-index ${A_ANY_INDEX})
    endif()
    foreach(fix ${A_FIXES})
      list(APPEND args --fix ${fix})
    endforeach()
    add_custom_command(
      OUTPUT ${outdir}/${name}.cpp ${outdir}/${name}.h
      COMMAND ${CORVEX_PYTHON} ${CORVEX_ASN1_FIXUP} ${args}
      DEPENDS ${abs} ${imports} ${CORVEX_ASN1_FIXUP}
      COMMENT "ASN.1 module ${name}"
      VERBATIM)
    list(APPEND generated ${outdir}/${name}.cpp)
    list(APPEND outdirs ${outdir})
  endforeach()
  list(REMOVE_DUPLICATES outdirs)
  # Collected for builds of the generated code outside the product build (the fuzz targets).
  set_property(GLOBAL APPEND PROPERTY CORVEX_ASN1_INCLUDES ${outdirs})

  # The same sources compiled with clang for the fuzz targets, one object per module, after every
  # module's generation (their headers include each other's).
  if(CORVEX_FUZZ_CXX)
    set(headers ${generated})
    list(TRANSFORM headers REPLACE "\\.cpp$" ".h")
    add_custom_target(${target}-generation DEPENDS ${generated} ${headers})
    set_property(GLOBAL APPEND PROPERTY CORVEX_FUZZ_GENERATION_TARGETS ${target}-generation)
    get_property(asn1_includes GLOBAL PROPERTY CORVEX_ASN1_INCLUDES)
    corvex_fuzz_objects(fuzz_objects NAME ${target}-fuzz-objects SOURCES ${generated}
                        INCLUDES ${asn1_includes} ${ESNACCXX_INCLUDE_DIRS})
    set_property(GLOBAL APPEND PROPERTY CORVEX_ASN1_FUZZ_OBJECTS ${fuzz_objects})
    set_property(GLOBAL APPEND PROPERTY CORVEX_ASN1_FUZZ_TARGETS ${target}-fuzz-objects)
  endif()

  add_library(${target} OBJECT ${generated})
  set(texts ${own} ${available})
  list(REMOVE_DUPLICATES texts)
  set_property(TARGET ${target} PROPERTY CORVEX_ASN1_TEXTS ${texts})
  # Generated headers include each other by file name; callers include them
  # from the build root ("chipcore/framework-asn1/<dir>/src/<module>.h").
  target_include_directories(${target} PUBLIC ${outdirs} ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC chipcore-asn1-runtime PkgConfig::ESNACCXX ${A_DEPS})
  # Exception texts name the generated file from framework-asn1 on (also when ccache hands the
  # compiler paths relative to the build tree).
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${CMAKE_BINARY_DIR}/chipcore/= -fmacro-prefix-map=chipcore/=
                         -Wno-unused-parameter -Wno-unused-variable -Wno-unused-but-set-variable
                         -Wno-deprecated-copy -Wno-implicit-fallthrough -Wno-misleading-indentation)
endfunction()

# corvex_asn1_fuzz(<target>
#     OUTPUT <binary>                  fuzzer executable, made in this directory's build tree
#     SOURCE <fuzz/X.cpp>              the LLVMFuzzerTestOneInput entry, relative to this directory
#     [SOURCES <files>...]             code over the generated modules that it runs as well
#     [LINK <targets>...]              product libraries below that code (see corvex_fuzz_target)
#     [LIBS <linker args>...]
#     CORPUS <dirs>...                 committed inputs (see corvex_fuzz_target)
#     [FUNCTIONS <names>...])          functions its corpus must reach (see corvex_fuzz_target)
#
# A libFuzzer target over the decode guard, linked from the clang objects of every generated
# module defined so far and of the runtime helpers (cmake/Fuzz.cmake).
function(corvex_asn1_fuzz target)
  cmake_parse_arguments(FZ "" "OUTPUT;SOURCE" "SOURCES;LINK;LIBS;CORPUS;FUNCTIONS" ${ARGN})
  if(NOT CORVEX_FUZZ_CXX)
    return()
  endif()
  get_property(asn1_includes GLOBAL PROPERTY CORVEX_ASN1_INCLUDES)
  get_property(asn1_objects GLOBAL PROPERTY CORVEX_ASN1_FUZZ_OBJECTS)
  get_property(asn1_targets GLOBAL PROPERTY CORVEX_ASN1_FUZZ_TARGETS)
  corvex_fuzz_target(${target} OUTPUT ${FZ_OUTPUT}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${FZ_SOURCE}
            ${CMAKE_SOURCE_DIR}/chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.cpp ${FZ_SOURCES}
    INCLUDES ${asn1_includes} ${ESNACCXX_INCLUDE_DIRS}
    OBJECTS ${asn1_objects}
    OBJECT_TARGETS ${asn1_targets}
    LINK ${FZ_LINK}
    LIBS ${ESNACCXX_LDFLAGS} ${FZ_LIBS}
    CORPUS ${FZ_CORPUS}
    FUNCTIONS ${FZ_FUNCTIONS})
endfunction()
