# A format module: a shared object named <name>.tfm in the formats folder,
# exporting only ENTRYPOINT1.
function(vq_add_format_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".tfm"
    LIBRARY_OUTPUT_DIRECTORY ${VQ_FORMATS_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE zevlib)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_options(${name} PRIVATE ${VQ_NO_UNDEFINED})
  install(TARGETS ${name} LIBRARY DESTINATION bin/formats)
endfunction()

# An effect module: a shared object named <name>.tfx in the plug-in folder,
# exporting only ENTRYPOINT1.
function(vq_add_effect_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".tfx"
    LIBRARY_OUTPUT_DIRECTORY ${VQ_PLUGINS_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE ${VQ_NO_UNDEFINED})
  install(TARGETS ${name} LIBRARY DESTINATION bin/plugins)
endfunction()

# Adds every immediate subfolder of the current folder that has a
# CMakeLists.txt, so that areas can be added without editing their parent.
function(vq_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A GoogleTest program registered with CTest (nothing in a fuzz-only build).
# Tests find the program folder (libraries, formats/, plugins/) through
# VQ_PROGRAM_DIR and the sources through VQ_SOURCE_DIR.
function(vq_add_test name)
  if(NOT VQ_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vq_test_support GTest::gtest GTest::gmock GTest::gtest_main zevlib)
  target_compile_definitions(${name} PRIVATE
    VQ_PROGRAM_DIR="${VQ_PROGRAM_DIR}"
    VQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
  # Discovered tests take list-valued properties only through a script that
  # runs after their own: each test gets the format folder, a registry file
  # of its program's own and the leak-check suppressions.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_script}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"ZEV_FORMATS_DIR=${VQ_FORMATS_DIR};VELMORA_REGISTRY=${CMAKE_BINARY_DIR}/tests/registry-${name};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()

# A libFuzzer target (only in a fuzz build, VQ_FUZZ=ON with clang), written
# to <build>/fuzz/<name>_fuzz. A seed generator <name>_seeds, when given,
# writes starting inputs into the folder named by its argument.
function(vq_add_fuzzer name)
  if(NOT VQ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;SEEDS;LIBS" ${ARGN})
  add_executable(${name}_fuzz ${F_SOURCES})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name}_fuzz PRIVATE zevlib ${F_LIBS})
  set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(F_SEEDS)
    add_executable(${name}_seeds ${F_SEEDS})
    target_link_libraries(${name}_seeds PRIVATE zevlib ${F_LIBS})
    target_include_directories(${name}_seeds PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    set_target_properties(${name}_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()

# A Google Benchmark program, written to <build>/bench.
function(vq_add_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE benchmark::benchmark zevlib)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
