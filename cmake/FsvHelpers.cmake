# fsv_glob_library(NAME DIR [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library made of every .cc/.cpp under DIR/src (or DIR when it has no
# src folder), with DIR/include as its public include folder when present.
# Files under a tests/ folder are never part of the library.
function(fsv_glob_library name dir)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS;EXCLUDE" ${ARGN})
  if(EXISTS ${dir}/src)
    set(src_dir ${dir}/src)
  else()
    set(src_dir ${dir})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src_dir}/*.cc ${src_dir}/*.cpp ${src_dir}/*.c)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cc)
    file(WRITE ${stub} "// no sources yet\n")
    set(sources ${stub})
  endif()
  # Shared, so that settings registered by static objects always take part.
  add_library(${name} SHARED ${sources})
  # A library's calls of its own functions are bound when it is linked, not
  # looked up through every loaded library at run time (most of the symbol
  # lookups of a start were a library finding its own functions). Data keeps
  # one copy across libraries as before.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  if(EXISTS ${dir}/include)
    target_include_directories(${name} PUBLIC ${dir}/include)
  endif()
  target_include_directories(${name} PRIVATE ${src_dir})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# fsv_glob_tests(PREFIX DIR LIBS...)
# One GoogleTest program per sub-folder of DIR (PREFIX_<sub>), plus one for the
# .cc files directly in DIR (PREFIX). Each test case is one CTest test.
function(fsv_glob_tests prefix dir)
  set(libs ${ARGN})
  if(NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB top_sources CONFIGURE_DEPENDS ${dir}/*.cc)
  if(top_sources)
    fsv_add_test_program(${prefix} "${top_sources}" "${libs}")
  endif()
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      get_filename_component(sub ${child} NAME)
      if(sub STREQUAL "fixtures" OR sub STREQUAL "data")
        continue()
      endif()
      file(GLOB_RECURSE sub_sources CONFIGURE_DEPENDS ${child}/*.cc)
      if(sub_sources)
        fsv_add_test_program(${prefix}_${sub} "${sub_sources}" "${libs}")
      endif()
    endif()
  endforeach()
endfunction()

function(fsv_add_test_program name sources libs)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The helpers every test may use (temporary folders, threads seen by name).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    FSV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FSV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    FSV_TEST_PYTHON="${PYTHON3}")
  if(FSV_TSAN AND NOT name IN_LIST FSV_THREAD_SUITES)
    # Not one of the suites that run threads: kept as a target (the module's
    # own CMake may name it), built only when asked for, and no test of it runs.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
