# The line protocol (shared with the paper workstation), the link (the
# workstation control the programs put on their windows as Workstation1, Qt
# Network only) and, apart, the link's status view (Qt Widgets).
add_library(workstation_protocol STATIC protocol_codec.cpp protocol_codec.h)
target_include_directories(workstation_protocol PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(workstation_protocol PUBLIC Qt6::Core)

add_library(workstation STATIC
  workstation_link.cpp workstation_link.h
  link_options.h
  link_session.cpp link_session.h
  order_ledger.cpp order_ledger.h
  remembered_calls.cpp remembered_calls.h)
target_include_directories(workstation PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(workstation PUBLIC orderdesk workstation_protocol Qt6::Network)

add_library(workstation_link_view STATIC link_status_view.cpp link_status_view.h)
target_link_libraries(workstation_link_view PUBLIC workstation Qt6::Widgets)
