# engine_folder(<name> [LIBS ...])
# Compiles every .cpp of the calling folder into an object library that
# becomes part of libvlmq.so.
function(engine_folder name)
  cmake_parse_arguments(EF "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name}_obj OBJECT ${srcs})
  if(EF_LIBS)
    target_link_libraries(${name}_obj PUBLIC ${EF_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ENGINE_OBJECT_LIBS ${name}_obj)
endfunction()

# engine_tests(<label> [LIBS ...] [THREADED stem ...])
# One test program per test_*.cpp of the calling folder, linked with
# GoogleTest and LIBS (default: the engine), registered with ctest under
# <label>. The programs named after THREADED also carry the label "threads"
# and run again under ThreadSanitizer.
function(engine_tests label)
  cmake_parse_arguments(ET "" "" "LIBS;THREADED" ${ARGN})
  if(NOT ET_LIBS)
    set(ET_LIBS vlmq)
  endif()
  find_package(GTest REQUIRED)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/helper_*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${label}_${stem})
    add_executable(${target} ${src} ${helpers})
    target_link_libraries(${target} PRIVATE ${ET_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      TEST_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
      TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${target} COMMAND ${target})
    set(labels ${label})
    if(stem IN_LIST ET_THREADED)
      list(APPEND labels threads)
    endif()
    # Each program has a clipboard of its own, apart from the user's and
    # from programs running beside it.
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/runtime/${target})
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT 600
      ENVIRONMENT "XDG_RUNTIME_DIR=${PROJECT_BINARY_DIR}/runtime/${target}")
  endforeach()
endfunction()

# engine_fuzzers()
# With -DBUILD_FUZZERS=ON (a clang build): one libFuzzer program per
# fuzz_*.cpp of the calling folder, run by ctest under the label "fuzz" for a
# bounded time. The custom target "fuzzers" builds them all.
option(BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
set(FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs under ctest")
if(BUILD_FUZZERS AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(engine_fuzzers)
  if(NOT BUILD_FUZZERS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE vlmq qelib32)
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${stem})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${stem})
    set(args -max_total_time=${FUZZ_SECONDS} -rss_limit_mb=4096)
    if(EXISTS ${corpus})
      # Read-only seed corpus: new finds go to a scratch folder.
      file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${stem}_work)
      add_test(NAME ${stem} COMMAND ${stem} ${args} ${CMAKE_CURRENT_BINARY_DIR}/${stem}_work ${corpus})
    else()
      add_test(NAME ${stem} COMMAND ${stem} ${args})
    endif()
    set_tests_properties(${stem} PROPERTIES LABELS fuzz TIMEOUT 900)
  endforeach()
endfunction()
