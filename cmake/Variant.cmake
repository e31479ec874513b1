# One program per variant: the same sources of net/ and driver/, compiled with
# the constants of variants/<name>/variant.hpp.
set(QUORIN_NET_SOURCES
  ${CMAKE_SOURCE_DIR}/net/params.cpp
  ${CMAKE_SOURCE_DIR}/net/stage1.cpp
  ${CMAKE_SOURCE_DIR}/net/stage2.cpp
  ${CMAKE_SOURCE_DIR}/net/weight_file.cpp
  ${CMAKE_SOURCE_DIR}/net/passes.cpp
  ${CMAKE_SOURCE_DIR}/net/workspace.cpp
  ${CMAKE_SOURCE_DIR}/net/workers.cpp)
set(QUORIN_DRIVER_SOURCES
  ${CMAKE_SOURCE_DIR}/driver/command_line.cpp
  ${CMAKE_SOURCE_DIR}/driver/listed_protein.cpp
  ${CMAKE_SOURCE_DIR}/driver/protein_list.cpp
  ${CMAKE_SOURCE_DIR}/driver/evaluation.cpp
  ${CMAKE_SOURCE_DIR}/driver/protein_ring.cpp
  ${CMAKE_SOURCE_DIR}/driver/output_file.cpp
  ${CMAKE_SOURCE_DIR}/driver/progress.cpp
  ${CMAKE_SOURCE_DIR}/driver/settings.cpp
  ${CMAKE_SOURCE_DIR}/driver/train_run.cpp
  ${CMAKE_SOURCE_DIR}/driver/predict_run.cpp)

function(quorin_variant name)
  add_library(${name}_core STATIC ${QUORIN_NET_SOURCES} ${QUORIN_DRIVER_SOURCES})
  target_include_directories(${name}_core PUBLIC
    ${CMAKE_SOURCE_DIR}/variants/${name} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name}_core PUBLIC quorin_input Threads::Threads)
  target_compile_definitions(${name}_core PUBLIC
    QUORIN_VERSION="${PROJECT_VERSION}"
    QUORIN_NEPOCH=${QUORIN_NEPOCH}
    QUORIN_DATA_ROOT="${QUORIN_DATA_ROOT}"
    QUORIN_TRAIN_OUT_ROOT="${QUORIN_TRAIN_OUT_ROOT}")
  add_executable(${name} ${CMAKE_SOURCE_DIR}/driver/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
endfunction()
