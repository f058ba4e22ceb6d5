# What a player runs: the two programs, the GPU plugin and the project's shared
# libraries, installed flat into one folder (the programs find their libraries
# beside them through $ORIGIN), with no debug information. At install every
# file's debug information is split into "<name>.debug" under the build's
# debug-info folder (beside the build, never shipped), and the installed file
# keeps only a link to it (.gnu_debuglink), so a debugger given that folder
# still finds it.
#
#   cmake --install build --prefix <folder>       the player's folder
#   cmake --build build --target fsv_release_zip   build/release/FSVelvetine.zip
#
# The release archive the self-update downloads is that folder zipped.

# Every shared library this tree builds, but test, benchmark and fuzz helpers
# and the tests' stand-ins of outside runtimes.
function(fsv_collect_shipped_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found ${${out}})
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      if(NOT t MATCHES "test|bench|fuzz|standin")
        list(APPEND found ${t})
      endif()
    endif()
  endforeach()
  foreach(d ${subdirs})
    fsv_collect_shipped_libraries(${d} found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(fsv_shipped)
foreach(t FSVelvetineRecomp fsv_launcher)
  if(TARGET ${t})
    list(APPEND fsv_shipped ${t})
  endif()
endforeach()
fsv_collect_shipped_libraries(${CMAKE_SOURCE_DIR} fsv_shipped)
set_target_properties(${fsv_shipped} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${fsv_shipped} RUNTIME DESTINATION . LIBRARY DESTINATION .)

find_program(FSV_OBJCOPY NAMES objcopy REQUIRED)
set(fsv_shipped_files)
foreach(t ${fsv_shipped})
  list(APPEND fsv_shipped_files "$<TARGET_FILE_NAME:${t}>")
endforeach()
install(CODE "
  set(FSV_OBJCOPY \"${FSV_OBJCOPY}\")
  set(FSV_DEBUG_DIR \"${CMAKE_BINARY_DIR}/debug-info\")
  set(FSV_FILES \"${fsv_shipped_files}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/FsvSplitDebug.cmake\")
")

set(fsv_release_dir ${CMAKE_BINARY_DIR}/release/FSVelvetine)
# One folder at the archive's top, which the self-update strips.
add_custom_target(fsv_release_zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${fsv_release_dir} ${CMAKE_BINARY_DIR}/release/FSVelvetine.zip
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${fsv_release_dir}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/release
          ${CMAKE_COMMAND} -E tar cf FSVelvetine.zip --format=zip FSVelvetine
  DEPENDS ${fsv_shipped}
  COMMENT "The release archive from the stripped install"
  VERBATIM)

# The install needs both programs built: a ThreadSanitizer build makes only the
# threaded suites, so it has nothing to install and no such test.
if(NOT FSV_TSAN)
  find_program(FSV_READELF NAMES readelf REQUIRED)
  add_test(NAME Packaging.InstalledFilesCarryNoDebugInformation
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/test-artifacts/install
            -DREADELF=${FSV_READELF} -P ${CMAKE_CURRENT_LIST_DIR}/FsvCheckInstall.cmake)
endif()
