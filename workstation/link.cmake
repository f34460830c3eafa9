# The line protocol (shared with the paper workstation) and the link: the
# workstation control the programs put on their windows as Tws1.
add_library(workstation_protocol STATIC protocol_codec.cpp protocol_codec.h)
target_include_directories(workstation_protocol PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(workstation_protocol PUBLIC Qt6::Core)

add_library(workstation STATIC
  tws_link.cpp tws_link.h
  link_status_view.cpp link_status_view.h
)
target_include_directories(workstation PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(workstation PUBLIC orderdesk workstation_protocol Qt6::Network Qt6::Widgets)
