# What every target of the project shares, and how a library shows its headers.
#
# project_settings: the compile settings, on one interface target. Every
# target links it (tools_apply_settings at the end of the top-level file walks
# them all, so a new target cannot miss it).
# project_warnings: the same without the language standard, for the few
# targets that must build on an older one (tools_language_standard).
# product_settings: what the shipped code holds to on top, and tests need not:
# no implicit casts from 8-bit strings to QString.

add_library(project_warnings INTERFACE)
# Aggregates are often built with their trailing, defaulted members left out.
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
  -Wno-missing-field-initializers
  $<$<BOOL:${TOOLS_WARNINGS_AS_ERRORS}>:-Werror>)
# Function-pointer connects only; a signal's arguments never narrow silently.
target_compile_definitions(project_warnings INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS)

add_library(project_settings INTERFACE)
target_compile_features(project_settings INTERFACE cxx_std_20)
target_link_libraries(project_settings INTERFACE project_warnings)

# tools_language_standard(TARGET STANDARD): TARGET builds on an older C++
# standard (a library whose headers the current one refuses), with the
# project's warnings all the same. It must not include Qt, which needs C++17.
function(tools_language_standard target standard)
  set_target_properties(${target} PROPERTIES
    TOOLS_LANGUAGE_STANDARD ${standard} CXX_STANDARD ${standard} AUTOMOC OFF)
endfunction()

# tools_foreign_code(TARGET): code written elsewhere, built as it is for the
# tests (QuickFIX's example counterparties): none of the project's settings,
# its warnings not ours to mend.
function(tools_foreign_code target)
  set_target_properties(${target} PROPERTIES TOOLS_FOREIGN_CODE ON AUTOMOC OFF)
endfunction()

add_library(product_settings INTERFACE)
target_compile_definitions(product_settings INTERFACE QT_NO_CAST_FROM_ASCII)

# tools_headers(TARGET [HEADERS header...]): TARGET's own headers, and only
# those, become includable by their path from the source root (e.g.
# "orderdesk/order_desk.h") for the target and what links it. They are its
# header sources (or HEADERS, for a library without sources), each linked
# into a folder of the build tree that is the target's include path. The
# source root itself is on no include path, so no target can include a
# header of a library it does not link, even one in the same folder (nor
# through an include of a file beside it, which configuring refuses); the
# probes in cmake/tests hold the build to that.
function(tools_headers target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  if(ARG_HEADERS)
    set(headers ${ARG_HEADERS})
  else()
    get_target_property(headers ${target} SOURCES)
    list(FILTER headers INCLUDE REGEX "\\.h$")
  endif()
  if(NOT headers)
    message(FATAL_ERROR "tools_headers(${target}): no headers to show")
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # A header dropped or moved since the last configure is shown no more.
  file(REMOVE_RECURSE ${root})
  foreach(header ${headers})
    get_filename_component(header ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${header})
    get_filename_component(parent ${root}/${shown} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${header} ${root}/${shown} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  tools_check_nearby_includes(${target} ${type} "${headers}")
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A file's include of a file beside it ("ticks.h") bypasses the include path:
# TARGET's sources and headers may so name only TARGET's own headers (and the
# .moc files moc makes), or a library in the same folder could reach another.
function(tools_check_nearby_includes target type headers)
  set(files ${headers})
  if(NOT type STREQUAL INTERFACE_LIBRARY)
    get_target_property(sources ${target} SOURCES)
    list(APPEND files ${sources})
  endif()
  set(own "")
  foreach(header ${headers})
    get_filename_component(header ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND own ${header})
  endforeach()
  foreach(file ${files})
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${file})
      continue()
    endif()
    get_filename_component(dir ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "^#include \"[^\"/]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
      if(name MATCHES "\\.moc$" OR NOT EXISTS ${dir}/${name})
        continue()
      endif()
      if(NOT ${dir}/${name} IN_LIST own)
        message(FATAL_ERROR "${file} includes \"${name}\", which is not ${target}'s: "
                            "name it by its folder (\"<folder>/${name}\") and link its library")
      endif()
    endforeach()
  endforeach()
endfunction()

# add_tools_program(NAME): a program's folder holds its window (form1.*, the
# library NAME_window) and its main.cpp; the executable adds the workstation
# link and its status view. Tests in tests/.
function(add_tools_program name)
  add_library(${name}_window STATIC form1.cpp form1.h)
  tools_headers(${name}_window)
  target_link_libraries(${name}_window PUBLIC orderdesk calendar toolkit Qt6::Widgets)
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_window workstation_link_view)
  add_subdirectory(tests)
endfunction()

# Links project_settings into every target below `dir` (project_warnings into
# one on an older standard, nothing into foreign code), and product_settings
# into every target that is not a test, a test double or a benchmark.
function(tools_apply_settings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH where ${CMAKE_SOURCE_DIR} ${dir})
  set(test_code OFF)
  if(where MATCHES "(^|/)(tests|bench|end_to_end|windows_tests|testsupport)(/|$)")
    set(test_code ON)
  endif()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      get_target_property(foreign ${target} TOOLS_FOREIGN_CODE)
      get_target_property(standard ${target} TOOLS_LANGUAGE_STANDARD)
      if(foreign)
        continue()
      elseif(standard)
        set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES project_warnings)
      else()
        set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES project_settings)
      endif()
      if(NOT test_code AND NOT target MATCHES "_testing$")
        set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES product_settings)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    tools_apply_settings(${subdir})
  endforeach()
endfunction()
