# Install rules, the exported CMake package, pkg-config file, version header,
# shared-library versions and the Debian package. Included at the end of the
# root CMakeLists.txt, after the targets exist; everything here works on the
# targets' properties so that the root file's target definitions stay as they are.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where the resources (schemas, string tables, the Java table factory jar) live
# relative to the folder that holds libvxhost.so. The host finds them from the
# loaded library at run time (paths.cpp), so an installation can be moved; the
# build tree mirrors the same layout under build/share/viewerxml.
set(VX_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/viewerxml)
file(RELATIVE_PATH VX_DATA_FROM_LIBDIR /vx-root/${CMAKE_INSTALL_LIBDIR} /vx-root/${VX_DATA_SUBDIR})
set(VX_BUILD_DATA_DIR ${CMAKE_BINARY_DIR}/share/viewerxml)
target_compile_definitions(vxhost PRIVATE VX_DATA_FROM_LIBDIR="${VX_DATA_FROM_LIBDIR}")

add_custom_target(vxresources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/host/resources ${VX_BUILD_DATA_DIR}
  COMMENT "Copying host resources into ${VX_BUILD_DATA_DIR}")
add_dependencies(vxhost vxresources)

# Version: a generated public header, and the library's own function
# (viewerxmlVersion(), viewerVersion.cpp) compiled from the same numbers.
set(VX_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/viewerxmlVersion.h.in ${VX_GENERATED_INCLUDE}/viewerxmlVersion.h @ONLY)
target_include_directories(viewerxml PUBLIC $<BUILD_INTERFACE:${VX_GENERATED_INCLUDE}>)

set_target_properties(viewerxml vxhost PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# Installed binaries find their libraries relative to themselves; the debug
# information names sources relative to the source tree, not the build machine's folders.
file(RELATIVE_PATH VX_LIB_FROM_BINDIR /vx-root/${CMAKE_INSTALL_BINDIR} /vx-root/${CMAKE_INSTALL_LIBDIR})
set_target_properties(viewerxml vxhost PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(vxml PROPERTIES INSTALL_RPATH "$ORIGIN/${VX_LIB_FROM_BINDIR}")
foreach(t vxhost viewerxml vxtool vxml)
  target_compile_options(${t} PRIVATE -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/
                                      -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
endforeach()

# Include folders: the source and build trees are for building only; the
# installed package has every public header flat under include/viewerxml. The
# JDK's include folders are a machine's path: the package config finds them
# again on the consumer's machine.
set(VX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/viewerxml)
foreach(t vxhost viewerxml)
  get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped "")
  foreach(d IN LISTS dirs)
    if(d MATCHES "^\\$<")
      list(APPEND wrapped "${d}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${d}>")
    endif()
  endforeach()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${VX_INSTALL_INCLUDEDIR}>")
  set_property(TARGET ${t} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endforeach()

install(TARGETS vxhost viewerxml EXPORT viewerxmlTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vxml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB VX_PUBLIC_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/backend/viewer/include/*.h ${CMAKE_SOURCE_DIR}/host/include/*.h)
install(FILES ${VX_PUBLIC_HEADERS} ${VX_GENERATED_INCLUDE}/viewerxmlVersion.h
  DESTINATION ${VX_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/host/resources/ DESTINATION ${VX_DATA_SUBDIR})
install(FILES ${VX_BUILD_DATA_DIR}/java/vxtables.jar DESTINATION ${VX_DATA_SUBDIR}/java)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# CMake package: find_package(viewerxml CONFIG) gives viewerxml::viewerxml and viewerxml::vxhost.
set(VX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/viewerxml)
install(EXPORT viewerxmlTargets NAMESPACE viewerxml:: DESTINATION ${VX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/viewerxmlConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/viewerxmlConfig.cmake INSTALL_DESTINATION ${VX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/viewerxmlConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/viewerxmlConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/viewerxmlConfigVersion.cmake
  DESTINATION ${VX_CMAKE_DIR})

# pkg-config: the prefix is taken from the .pc file's own place, so the file
# stays right when the installation moves.
file(RELATIVE_PATH VX_PREFIX_FROM_PCDIR /vx-root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /vx-root)
string(REGEX REPLACE "/$" "" VX_PREFIX_FROM_PCDIR "${VX_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/viewerxml.pc.in ${CMAKE_BINARY_DIR}/generated/viewerxml.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/viewerxml.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Debian package of the whole installation (cpack -G DEB in the build folder).
set(CPACK_PACKAGE_NAME viewerxml)
set(CPACK_PACKAGE_VENDOR "viewerxml developers")
set(CPACK_PACKAGE_CONTACT "viewerxml developers <viewerxml@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Viewer-tree XML output library, its host layer and the vxml command")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Library dependencies come from the binaries (dpkg-shlibdeps); the JVM is
# loaded at run time for fast-table exports and the headers need the
# development packages of the libraries they include.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openjdk-17-jre-headless | java17-runtime-headless")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxerces-c-dev, zlib1g-dev, openjdk-17-jdk-headless")
set(CPACK_GENERATOR DEB)
include(CPack)
