# The paper workstation: a paper market and the server all three programs can
# share, and its executable.
add_library(paper_workstation_core STATIC
  paper_market.cpp paper_market.h
  paper_server.cpp paper_server.h
)
target_include_directories(paper_workstation_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(paper_workstation_core PUBLIC workstation_protocol Qt6::Network)

add_executable(paper-workstation paper_workstation_main.cpp)
target_link_libraries(paper-workstation PRIVATE paper_workstation_core)

# The workstation tests also start the executable: build it with them.
function(paper_workstation_test_dependency)
  if(TARGET workstation_tests)
    add_dependencies(workstation_tests paper-workstation)
  endif()
endfunction()
cmake_language(DEFER CALL paper_workstation_test_dependency)
