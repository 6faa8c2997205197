# One object library per component folder (ovcore/<name>); together they make
# the one ovcore library. A component names its DIRECT dependencies, each of
# which must be declared before it, so the components form a DAG by
# construction. Two checks hold the layering:
#   - a link check per component: a shared object of its own objects and those
#     of its dependency closure, linked with --no-undefined, so a call across
#     an undeclared edge fails to link;
#   - the CTest "LayerIncludes" (cmake/CheckIncludes.cmake): the declared
#     dependencies are exactly the components each one includes (it catches
#     header-only edges the linker never sees), every declared component has
#     files, and only platform includes system headers; "LayerIncludesQuelt"
#     (cmake/CheckParts.cmake) holds the part order inside the command
#     language, as its page lists it, and "LayerIncludesFilesys" inside the
#     file services.

set(OVCORE_COMPONENTS "" CACHE INTERNAL "")
set(OVCORE_ALL_COMPONENTS "" CACHE INTERNAL "")

function(ovcore_component name)
  cmake_parse_arguments(C "THREAD_TESTS" "" "DEPENDS" ${ARGN})
  foreach(d IN LISTS C_DEPENDS)
    if(NOT d IN_LIST OVCORE_ALL_COMPONENTS)
      message(FATAL_ERROR "component ${name}: dependency ${d} is not declared before it")
    endif()
  endforeach()
  set(OVCORE_ALL_COMPONENTS ${OVCORE_ALL_COMPONENTS} ${name} CACHE INTERNAL "")
  set_property(GLOBAL PROPERTY OVC_DEPS_${name} ${C_DEPENDS})
  set_property(GLOBAL PROPERTY OVC_THREAD_TESTS_${name} ${C_THREAD_TESTS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ovcore/${name}/*.cpp)
  if(NOT srcs)
    return()  # headers only: nothing to compile
  endif()
  add_library(ovc_${name} OBJECT ${srcs})
  target_link_libraries(ovc_${name} PUBLIC ovcore_build_options)
  # OVCORE_UNITY_BATCH files to a unit with OVCORE_UNITY (file-local names are
  # unique within a component). clang-tidy reads the units (check-tidy), so
  # each include is marked as meant. g++ takes a class of a unit's later file for
  # a header's, whose members may not have file-local types; in a file of its
  # own it is not.
  if(OVCORE_UNITY)
    set_target_properties(ovc_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OVCORE_UNITY_BATCH}
      UNITY_BUILD_CODE_BEFORE_INCLUDE "// NOLINTNEXTLINE(bugprone-suspicious-include)")
    target_compile_options(ovc_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  # Assertion and fatal messages name the library's files from the source
  # root: __FILE__ comes absolute, or through ccache from the build folder.
  file(RELATIVE_PATH src_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  string(REGEX REPLACE "/+$" "" src_from_build "${src_from_build}")
  target_compile_options(ovc_${name} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=
                                             -fmacro-prefix-map=${src_from_build}/=)
  foreach(d IN LISTS C_DEPENDS)
    if(TARGET ovc_${d})
      target_link_libraries(ovc_${name} PUBLIC ovc_${d})
    endif()
  endforeach()
  set(OVCORE_COMPONENTS ${OVCORE_COMPONENTS} ${name} CACHE INTERNAL "")
endfunction()

function(ovcore_closure name out)
  set(seen ${name})
  set(todo ${name})
  while(todo)
    list(POP_FRONT todo cur)
    get_property(deps GLOBAL PROPERTY OVC_DEPS_${cur})
    foreach(d IN LISTS deps)
      if(NOT d IN_LIST seen)
        list(APPEND seen ${d})
        list(APPEND todo ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Writes the declared edges for the include check and adds it as a test.
function(ovcore_layer_checks)
  set(text "")
  foreach(c IN LISTS OVCORE_ALL_COMPONENTS)
    get_property(deps GLOBAL PROPERTY OVC_DEPS_${c})
    string(APPEND text "set(DEPS_${c} \"${deps}\")\n")
  endforeach()
  string(APPEND text "set(COMPONENTS \"${OVCORE_ALL_COMPONENTS}\")\n")
  file(WRITE ${PROJECT_BINARY_DIR}/ovcore_layers.cmake "${text}")
  if(OVCORE_TESTS)
    add_test(NAME LayerIncludes
             COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                     -DLAYERS=${PROJECT_BINARY_DIR}/ovcore_layers.cmake
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake)
    set_tests_properties(LayerIncludes PROPERTIES LABELS layers)
    # What the docs say of the tree (cmake/CheckDocs.cmake).
    find_package(Git QUIET)
    add_test(NAME DocsAgree
             COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                     -DLAYERS=${PROJECT_BINARY_DIR}/ovcore_layers.cmake "-DGIT=${GIT_EXECUTABLE}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckDocs.cmake)
    set_tests_properties(DocsAgree PROPERTIES LABELS layers)
    # Inside the command language: its parts, in the order its page lists them.
    add_test(NAME LayerIncludesQuelt
             COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DCOMPONENT=quelt
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckParts.cmake)
    set_tests_properties(LayerIncludesQuelt PROPERTIES LABELS layers)
    # Inside the file services: their parts, likewise.
    add_test(NAME LayerIncludesFilesys
             COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DCOMPONENT=filesys
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckParts.cmake)
    set_tests_properties(LayerIncludesFilesys PROPERTIES LABELS layers)
  endif()
endfunction()

function(ovcore_link_checks)
  add_custom_target(ovcore_link_checks)  # all of them (also in `all`: build-opt links them)
  foreach(c IN LISTS OVCORE_COMPONENTS)
    ovcore_closure(${c} closure)
    set(cobjs "")
    foreach(d IN LISTS closure)
      if(TARGET ovc_${d})
        list(APPEND cobjs $<TARGET_OBJECTS:ovc_${d}>)
      endif()
    endforeach()
    add_library(ovc_linkcheck_${c} SHARED ${cobjs})
    target_link_options(ovc_linkcheck_${c} PRIVATE -Wl,--no-undefined ${OVCORE_TEST_CODE_LINK_OPTIONS})
    target_link_libraries(ovc_linkcheck_${c} PRIVATE Threads::Threads ZLIB::ZLIB ${OVCORE_SYSTEM_LIBS})
    add_dependencies(ovcore_link_checks ovc_linkcheck_${c})
  endforeach()
endfunction()
