# cmake --install build --prefix P: the programs and tools into P/bin, the
# workflows, the Python package, the models, the example weights and the example chains
# into P/share/quorin. Installed tools find share/quorin from their own place
# in bin/ (../share/quorin), so these two directories are fixed. The Python
# package is built by pip (cmake/PythonPackage.cmake).
set(QUORIN_SHARE_DIR share/quorin)

install(TARGETS quorin3 quorin6 RUNTIME DESTINATION bin)
if(QUORIN_TOOLS)
  install(TARGETS quorin-eval quorin-gendata RUNTIME DESTINATION bin)
endif()
install(PROGRAMS ${CMAKE_SOURCE_DIR}/workflow/quorin-workflow DESTINATION bin)
include(cmake/PythonPackage.cmake)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/workflow/ DESTINATION ${QUORIN_SHARE_DIR}/workflow
  USE_SOURCE_PERMISSIONS
  PATTERN quorin-workflow EXCLUDE
  PATTERN __pycache__ EXCLUDE
  PATTERN .snakemake EXCLUDE)
install(FILES
  ${CMAKE_SOURCE_DIR}/examples/weights/quorin3.wgt
  ${CMAKE_SOURCE_DIR}/examples/weights/quorin6.wgt
  ${CMAKE_SOURCE_DIR}/examples/weights/PROVENANCE.txt
  DESTINATION ${QUORIN_SHARE_DIR}/weights)
# The bundled models, a folder each (models/debian-structures): the commands take
# share/quorin/models/debian-structures as their default model when it is there.
# A tree without models/ installs none.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/models/ DESTINATION ${QUORIN_SHARE_DIR}/models OPTIONAL)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/data
  DESTINATION ${QUORIN_SHARE_DIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/examples/README.md ${CMAKE_SOURCE_DIR}/examples/SOURCES.md
  DESTINATION ${QUORIN_SHARE_DIR}/examples)
