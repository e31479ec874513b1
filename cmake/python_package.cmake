# cmake -P cmake/python_package.cmake, with -DPYTHON=... -DSOURCE=<tree>/python -DBUILD=<build>
# -DOUT=<dir>: quorin's Python package as an installation lays it out, built by pip
# from a copy of SOURCE (setuptools writes its build files beside the sources):
#   OUT/target/quorin, OUT/target/quorin-VERSION.dist-info   the package
#   OUT/target/bin/quorin-*                                  its console scripts
#   OUT/links/quorin-*                                       links to them from bin/
# and, for the build tree, the same scripts in OUT/tree beside a link to SOURCE/quorin
# (so that they run the sources as they are), linked from BUILD/quorin-*.
file(REMOVE_RECURSE ${OUT}/source ${OUT}/target ${OUT}/links ${OUT}/tree)
file(COPY ${SOURCE}/pyproject.toml ${SOURCE}/quorin DESTINATION ${OUT}/source
     PATTERN __pycache__ EXCLUDE)
execute_process(
  COMMAND ${PYTHON} -m pip install --quiet --no-deps --no-build-isolation --no-index --no-compile
          --disable-pip-version-check --root-user-action=ignore --target ${OUT}/target ${OUT}/source
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pip could not build quorin's Python package from ${SOURCE}")
endif()
# An installation puts the package into share/quorin/python and links every command
# of bin/ to its script there: Python puts the directory of a script, symbolic links
# resolved, first on the module path, so the scripts import the package beside them
# with no variable and no path written into them, wherever the prefix is moved.
file(GLOB commands RELATIVE ${OUT}/target/bin ${OUT}/target/bin/*)
file(MAKE_DIRECTORY ${OUT}/links ${OUT}/tree)
file(CREATE_LINK ${SOURCE}/quorin ${OUT}/tree/quorin SYMBOLIC)
foreach(command ${commands})
  file(COPY ${OUT}/target/bin/${command} DESTINATION ${OUT}/tree)
  file(RENAME ${OUT}/target/bin/${command} ${OUT}/target/${command})
  file(CREATE_LINK ../share/quorin/python/${command} ${OUT}/links/${command} SYMBOLIC)
  file(CREATE_LINK python-package/tree/${command} ${BUILD}/${command} SYMBOLIC)
endforeach()
file(GLOB provenance ${OUT}/target/quorin-*.dist-info/direct_url.json)
file(REMOVE_RECURSE ${OUT}/target/bin ${provenance})
