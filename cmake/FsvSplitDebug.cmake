# Run at install (see FsvPackage.cmake): moves the debug information of each
# installed file into FSV_DEBUG_DIR/<name>.debug and leaves the installed file
# without it, linked to that file by name.
file(MAKE_DIRECTORY "${FSV_DEBUG_DIR}")
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(name ${FSV_FILES})
  set(file "${prefix}/${name}")
  set(debug "${FSV_DEBUG_DIR}/${name}.debug")
  execute_process(COMMAND "${FSV_OBJCOPY}" --only-keep-debug "${file}" "${debug}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy could not take the debug information of ${file}")
  endif()
  execute_process(COMMAND "${FSV_OBJCOPY}" --strip-debug --strip-unneeded "--add-gnu-debuglink=${debug}" "${file}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy could not strip ${file}")
  endif()
endforeach()
