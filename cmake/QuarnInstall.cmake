# Installing the library for hosts outside this tree: the shared libraries
# and the static XML parser under lib/, the public headers under include/,
# the kit folder "Sunmills" (the source kit with the files the build makes)
# under share/quarn/, a CMake package (find_package(quarn CONFIG) gives
# quarn::quarn, quarn::quarnwin, quarn::quarnwincls, quarn::quarnfw,
# quarn::quarnhost and quarn::quarnxml) and the pkg-config file quarn.pc.
#
#   cmake --install <build> --prefix <prefix>
#
# The kernel finds its kit folder beside the executable, so the package
# brings quarn_copy_kit(<target>), which copies the installed kit there.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUARN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)
set(QUARN_INSTALL_KITDIR ${CMAKE_INSTALL_DATADIR}/quarn/Sunmills)

# The libraries a host links, in load order.
set(QUARN_INSTALL_TARGETS quarnwin quarnwincls quarn quarnfw quarnhost quarnxml)

# The build names its include folders by absolute paths in the source tree;
# those stay for the build only, and the installed package names the
# folders under include/ instead.
function(quarn_install_includes target)
  get_target_property(folders ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped)
  foreach(folder IN LISTS folders)
    if(folder MATCHES "^\\$<")
      list(APPEND wrapped "${folder}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${folder}>")
    endif()
  endforeach()
  foreach(folder IN LISTS ARGN)
    list(APPEND wrapped "$<INSTALL_INTERFACE:${folder}>")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endfunction()

set(QUARN_INCLUDEDIR_WIN ${CMAKE_INSTALL_INCLUDEDIR}/quarnwin)
quarn_install_includes(quarnwin ${QUARN_INCLUDEDIR_WIN})
quarn_install_includes(quarnwincls ${QUARN_INCLUDEDIR_WIN})
quarn_install_includes(quarn ${CMAKE_INSTALL_INCLUDEDIR})
quarn_install_includes(quarnfw ${CMAKE_INSTALL_INCLUDEDIR})
quarn_install_includes(quarnhost ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/quarnhost)
quarn_install_includes(quarnxml ${CMAKE_INSTALL_INCLUDEDIR}/quarnxml)

# The sanitizer build's libraries call into the sanitizers' run-time, which
# only a program's link brings in: a host links with the same options.
set(QUARN_INSTALL_LINK_OPTIONS)
if(QUARN_SANITIZE)
  set(QUARN_INSTALL_LINK_OPTIONS -fsanitize=address,undefined)
  target_link_options(quarnwin INTERFACE "$<INSTALL_INTERFACE:${QUARN_INSTALL_LINK_OPTIONS}>")
endif()

# Installed libraries find each other in their own folder.
set_target_properties(quarnwin quarnwincls quarn quarnfw quarnhost PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${QUARN_INSTALL_TARGETS} EXPORT quarnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Headers: the kernel's and the framework's folders as they are; the window
# layer's C API and class framework together in include/quarnwin (they
# include each other by plain name); the modeller interface the host
# library exports; the XML parser's header.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/quarn ${CMAKE_SOURCE_DIR}/include/quarnfw
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/platform/win/quarnwin.h DESTINATION ${QUARN_INCLUDEDIR_WIN})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/win/cls/
  DESTINATION ${QUARN_INCLUDEDIR_WIN} FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_SOURCE_DIR}/platform/modeller/modeller.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarnhost)
install(FILES ${CMAKE_SOURCE_DIR}/ExClasses/Utils/smaxml.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarnxml)

# The kit folder: the source kit, then the files the build writes into the
# build's copy with the library's own writers (quarn_kit_generated,
# quarn_kit_textures). The build's copy itself is not installed: programs
# run from the build may leave files of their own in it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kit/Sunmills/ DESTINATION ${QUARN_INSTALL_KITDIR})
set(QUARN_BUILD_KIT ${CMAKE_BINARY_DIR}/bin/Sunmills)
install(FILES ${QUARN_BUILD_KIT}/smentycl.rob ${QUARN_BUILD_KIT}/shaders.rob
  DESTINATION ${QUARN_INSTALL_KITDIR})
install(FILES ${QUARN_BUILD_KIT}/archives/smlib001.sma DESTINATION ${QUARN_INSTALL_KITDIR}/archives)
install(FILES ${QUARN_BUILD_KIT}/textures/patterns/bluegreychecks.tif
  ${QUARN_BUILD_KIT}/textures/patterns/bluewhitechecks.tif ${QUARN_BUILD_KIT}/textures/patterns/blackgreychecks.tif
  DESTINATION ${QUARN_INSTALL_KITDIR}/textures/patterns)

# The CMake package.
install(EXPORT quarnTargets NAMESPACE quarn:: DESTINATION ${QUARN_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/quarnConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/quarnConfig.cmake
  INSTALL_DESTINATION ${QUARN_INSTALL_CMAKEDIR}
  PATH_VARS QUARN_INSTALL_KITDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/quarnConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/quarnConfig.cmake ${CMAKE_BINARY_DIR}/cmake/quarnConfigVersion.cmake
  DESTINATION ${QUARN_INSTALL_CMAKEDIR})

# The pkg-config file: the kernel and the window layer beneath it.
file(RELATIVE_PATH QUARN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUARN_PC_TO_PREFIX "${QUARN_PC_TO_PREFIX}")
string(REPLACE ";" " " QUARN_PC_LINK_OPTIONS "${QUARN_INSTALL_LINK_OPTIONS}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/quarn.pc.in ${CMAKE_BINARY_DIR}/cmake/quarn.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/quarn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
