# Installs the build into a scratch prefix, builds the minimal host example
# against the installed package alone (find_package(quarn CONFIG)) and runs
# it: the program must start the kernel on the installed kit, render its
# mesh and write a picture showing it. The program also builds with the
# flags of the installed pkg-config file.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=... -DCXX=... -DGENERATOR=...
#         -DMAKE_PROGRAM=... -DBUILD_TYPE=... -P install_test.cmake
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR CXX GENERATOR BUILD_TYPE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "install test: ${variable} is not given")
  endif()
endforeach()

function(install_test_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install test: ${what} failed (${rc})\n${out}\n${err}")
  endif()
  set(install_test_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(example ${WORK_DIR}/example)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

install_test_run("the install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed package names nothing of the source or build tree.
file(GLOB package_files ${prefix}/${LIBDIR}/cmake/quarn/*.cmake ${prefix}/${LIBDIR}/pkgconfig/quarn.pc)
if(NOT package_files)
  message(FATAL_ERROR "install test: no CMake package or pkg-config file under ${prefix}")
endif()
foreach(file IN LISTS package_files)
  file(READ ${file} text)
  foreach(tree ${SOURCE_DIR} ${BUILD_DIR})
    string(FIND "${text}" "${tree}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "install test: ${file} names ${tree}")
    endif()
  endforeach()
endforeach()

set(make_program)
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
install_test_run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/minimal_host -B ${example}
  -G ${GENERATOR} ${make_program} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
install_test_run("building the example" ${CMAKE_COMMAND} --build ${example})

# The kit beside the program is the installed one.
file(READ ${example}/CMakeCache.txt cache)
if(NOT cache MATCHES "quarn_DIR:PATH=${prefix}/")
  message(FATAL_ERROR "install test: the example did not take the package from ${prefix}")
endif()
if(NOT EXISTS ${example}/Sunmills/shaders.rob OR NOT EXISTS ${example}/Sunmills/archives/smlib001.sma)
  message(FATAL_ERROR "install test: the installed kit (with its generated files) is not beside the example")
endif()

set(picture ${WORK_DIR}/minimal_host.bmp)
install_test_run("running the example" ${example}/minimal_host ${picture})
message(STATUS "${install_test_output}")
file(SIZE ${picture} size)
if(size LESS 54)
  message(FATAL_ERROR "install test: ${picture} is ${size} bytes")
endif()

# The same program compiles and links with the flags of quarn.pc alone.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  install_test_run("pkg-config" ${PKG_CONFIG} --cflags --libs quarn)
  separate_arguments(flags UNIX_COMMAND "${install_test_output}")
  install_test_run("building the example with pkg-config's flags" ${CXX} -std=c++17
    ${SOURCE_DIR}/examples/minimal_host/main.cpp ${flags} -o ${WORK_DIR}/minimal_host_pc)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
