# quorin's Python package (python/pyproject.toml), built by pip into
# build/python-package and installed with the programs: the package and the
# console scripts into share/quorin/python, a link to each script into bin/.
# The build tree gets the commands too, beside the programs (build/quorin-predict
# ...), running the package of the source tree.
#
# The scripts start with the interpreter that built them. Debian's Python
# packages (python3-fastapi for quorin-server, ...) serve the system's
# /usr/bin/python3, so that one is the default; -DQUORIN_PYTHON=... picks another.
find_package(Python3 COMPONENTS Interpreter)
if(EXISTS /usr/bin/python3)
  set(quorin_default_python /usr/bin/python3)
else()
  set(quorin_default_python "${Python3_EXECUTABLE}")
endif()
set(QUORIN_PYTHON "${quorin_default_python}" CACHE FILEPATH
    "Interpreter of the installed Python commands (it needs pip and setuptools to build them)")

execute_process(COMMAND ${QUORIN_PYTHON} -c "import setuptools, wheel, pip"
                RESULT_VARIABLE quorin_no_pip OUTPUT_QUIET ERROR_QUIET)
if(NOT QUORIN_PYTHON OR NOT quorin_no_pip EQUAL 0)
  message(WARNING "'${QUORIN_PYTHON}' lacks pip, setuptools or wheel (Debian packages python3-pip, "
                  "python3-setuptools, python3-wheel): the Python commands are neither built nor installed")
  return()
endif()

set(QUORIN_PACKAGE_DIR ${CMAKE_BINARY_DIR}/python-package)
file(GLOB_RECURSE quorin_package_sources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/python/quorin/*.py ${CMAKE_SOURCE_DIR}/python/quorin/server/static/*
     ${CMAKE_SOURCE_DIR}/python/quorin/server/templates/*)
add_custom_command(
  OUTPUT ${QUORIN_PACKAGE_DIR}/built
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${QUORIN_PYTHON} -DSOURCE=${CMAKE_SOURCE_DIR}/python
          -DOUT=${QUORIN_PACKAGE_DIR} -DBUILD=${CMAKE_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/python_package.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORIN_PACKAGE_DIR}/built
  DEPENDS ${CMAKE_SOURCE_DIR}/python/pyproject.toml ${CMAKE_SOURCE_DIR}/cmake/python_package.cmake
          ${quorin_package_sources}
  COMMENT "Building the Python package with pip")
add_custom_target(python-package ALL DEPENDS ${QUORIN_PACKAGE_DIR}/built)

install(DIRECTORY ${QUORIN_PACKAGE_DIR}/target/ DESTINATION ${QUORIN_SHARE_DIR}/python
        USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${QUORIN_PACKAGE_DIR}/links/ DESTINATION bin)
