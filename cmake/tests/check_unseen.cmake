# cmake -DCOMMANDS=compile_commands.json -DSOURCE=probe.cpp -DTARGET=name
#       -DHEADER=dir/file.h -P check_unseen.cmake
# Runs the compile command the build holds for SOURCE (in TARGET, built
# without the library that owns HEADER) and passes only when it fails for
# want of HEADER: a failure of any other kind, or a compile, fails the probe.
file(READ ${COMMANDS} commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(command "")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON line GET "${commands}" ${i} command)
  if(file STREQUAL SOURCE AND line MATCHES "/${TARGET}\\.dir/")
    set(command "${line}")
    string(JSON directory GET "${commands}" ${i} directory)
    break()
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "${TARGET}: no compile command for ${SOURCE} in ${COMMANDS}")
endif()
separate_arguments(command UNIX_COMMAND "${command}")
# Only whether it compiles matters: no object is written.
list(APPEND command -fsyntax-only)
execute_process(COMMAND ${command} WORKING_DIRECTORY ${directory}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} includes ${HEADER} without linking its library")
endif()
string(REPLACE "." "\\." pattern "${HEADER}")
if(NOT output MATCHES "${pattern}: No such file or directory")
  message(FATAL_ERROR "${TARGET} failed to compile for another reason than ${HEADER}:\n${output}")
endif()
message(STATUS "${TARGET} cannot see ${HEADER}, as it should not")
