# The one ovcore library (static or shared, as BUILD_SHARED_LIBS says) made of
# every component's objects, with its usage requirements and install rules.
include(GNUInstallDirs)  # before the include directories name CMAKE_INSTALL_INCLUDEDIR
include(${CMAKE_CURRENT_LIST_DIR}/Umbrella.cmake)
ovcore_umbrella(${PROJECT_BINARY_DIR}/generated/ovcore/ovcore.h)
set(_objs "")
foreach(c IN LISTS OVCORE_COMPONENTS)
  list(APPEND _objs $<TARGET_OBJECTS:ovc_${c}>)
endforeach()
add_library(ovcore ${_objs})
add_library(ovcore::ovcore ALIAS ovcore)
# The tests, the console and the fuzz replays reach internals (platform
# stand-ins, ovcore::detail) that a shared library hides: they link
# ovcore_internal, the static library itself or, in a shared build, a static
# twin of the same objects (compiled once: -fPIC and hidden visibility either
# way).
if(BUILD_SHARED_LIBS AND OVCORE_TESTS)
  add_library(ovcore_internal STATIC ${_objs} ${OVCORE_BACKTRACE_OBJECTS})
  set(_ovcore_libs ovcore ovcore_internal)
else()
  add_library(ovcore_internal ALIAS ovcore)
  set(_ovcore_libs ovcore)
endif()
foreach(_lib IN LISTS _ovcore_libs)
  target_compile_features(${_lib} PUBLIC cxx_std_20)
  target_include_directories(${_lib} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${_lib} PUBLIC Threads::Threads PRIVATE ZLIB::ZLIB ${OVCORE_GFX_LINK_LIBRARIES}
                                                               ${OVCORE_FFI_LIBRARY})
endforeach()
# libbacktrace goes inside the library either way, so neither package names a
# path into the compiler's folder; the shared library keeps its symbols to
# itself, so a host's own copy never meets ours.
if(BUILD_SHARED_LIBS)
  target_link_libraries(ovcore PRIVATE ${OVCORE_BACKTRACE_ARCHIVE})
  if(OVCORE_BACKTRACE_ARCHIVE)
    target_link_options(ovcore PRIVATE -Wl,--exclude-libs,libbacktrace.a)
  endif()
else()
  target_sources(ovcore PRIVATE ${OVCORE_BACKTRACE_OBJECTS})
endif()
set_target_properties(ovcore PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME ovcore)

if(OVCORE_INSTALL)
  include(CMakePackageConfigHelpers)
  # Public headers only: the platform stand-ins and internal/ folders stay private.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/ovcore/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovcore
          FILES_MATCHING PATTERN "*.h"
          PATTERN "platform" EXCLUDE
          PATTERN "internal" EXCLUDE)
  install(FILES ${PROJECT_BINARY_DIR}/generated/ovcore/Version.h ${PROJECT_BINARY_DIR}/generated/ovcore/ovcore.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovcore)
  install(TARGETS ovcore EXPORT ovcoreTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/ovcore)
  # A static library carries its zlib and libffi dependencies to the host's link.
  if(BUILD_SHARED_LIBS)
    set(OVCORE_PC_PRIVATE_LIBS "")
    set(OVCORE_STATIC_DEPENDENCIES "")
    set(OVCORE_PC_PRIVATE_REQUIRES "")
  else()
    set(OVCORE_PC_PRIVATE_LIBS "-lz -lffi")
    set(OVCORE_STATIC_DEPENDENCIES "find_dependency(ZLIB)\nfind_library(OVCORE_FFI_LIBRARY ffi REQUIRED)")
    # The soft GDI's libraries (the exported target names them by full path).
    set(OVCORE_PC_PRIVATE_REQUIRES "pixman-1 freetype2 fontconfig libpng")
  endif()
  install(EXPORT ovcoreTargets NAMESPACE ovcore:: DESTINATION ${_cmakedir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ovcoreConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/ovcoreConfig.cmake
                                INSTALL_DESTINATION ${_cmakedir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ovcoreConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ovcoreConfig.cmake ${PROJECT_BINARY_DIR}/ovcoreConfigVersion.cmake
          DESTINATION ${_cmakedir})
  # The .pc file finds the prefix from where it lies, so `cmake --install
  # --prefix` anywhere gives a working one.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(OVCORE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH _up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" _up "${_up}")
    set(OVCORE_PC_PREFIX "\${pcfiledir}/${_up}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ovcore.pc.in ${PROJECT_BINARY_DIR}/ovcore.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ovcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
