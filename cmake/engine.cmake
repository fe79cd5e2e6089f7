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
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT 600)
  endforeach()
endfunction()
