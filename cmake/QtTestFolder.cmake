# One test executable per folder: add_qt_test_folder(NAME LIBS ...)
# Builds every tst_*.cpp of the calling folder into one executable (each file
# registers its test class with REGISTER_TEST) and registers one CTest entry
# per test class (NAME.Class, running the executable with -class Class), so
# `ctest -j` runs the classes in parallel and a failure names its class.
# It runs headless on the offscreen platform with a fixed locale, so number and
# date formatting are the same on every machine.
function(add_qt_test_folder name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  add_executable(${name} ${tests} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE testsupport_main Qt6::Test ${ARG_LIBS})
  # The folder's own helpers, as "<folder>/<header>" too; a helper another
  # folder's tests share is a *_testing library of its own.
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(helpers)
    tools_headers(${name} HEADERS ${helpers})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A test file added makes moc run again. Its stamp otherwise waits for a
  # change in a file moc has read, and the new file's .moc would be missing
  # from a build tree that built the folder before.
  set(listed_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.txt)
  set(listed_before "")
  if(EXISTS ${listed_file})
    file(READ ${listed_file} listed_before)
  endif()
  if(NOT listed_before STREQUAL "${tests}")
    file(WRITE ${listed_file} "${tests}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(classes)
  foreach(test ${tests})
    # A class added to a file reconfigures, so its entry appears.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${test})
    file(STRINGS ${test} registrations REGEX "^REGISTER_TEST\\([A-Za-z0-9_]+\\)")
    foreach(registration ${registrations})
      string(REGEX REPLACE "^REGISTER_TEST\\(([A-Za-z0-9_]+)\\).*" "\\1" class "${registration}")
      list(APPEND classes ${class})
    endforeach()
  endforeach()
  if(NOT classes)
    message(FATAL_ERROR "${name}: no REGISTER_TEST(Class) found in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  foreach(class ${classes})
    add_test(NAME ${name}.${class} COMMAND ${name} -class ${class})
    set_tests_properties(${name}.${class} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=en_US.UTF-8;LC_ALL=en_US.UTF-8;LANGUAGE=en_US;${ARG_ENVIRONMENT}")
  endforeach()
endfunction()
