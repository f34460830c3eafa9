# The line protocol (shared with the paper workstation), the link (the
# workstation control the programs put on their windows as Workstation1, Qt
# Network only) and, apart, the link's status view (Qt Widgets).
# The codec reads lines with nlohmann-json (header-only, private to the codec).
find_package(nlohmann_json 3.10 REQUIRED)
add_library(workstation_protocol STATIC
  protocol_codec.cpp protocol_codec.h
  json_fields.cpp json_fields.h
  line_buffer.cpp line_buffer.h
  private_file.cpp private_file.h
  workstation_token.cpp workstation_token.h
)
tools_headers(workstation_protocol)
target_link_libraries(workstation_protocol PUBLIC terms Qt6::Core
                      PRIVATE toolkit_numbers nlohmann_json::nlohmann_json)
# The JSON reader is templates all the way down to each character; unoptimised
# it reads lines several times slower, so it is optimised in every build.
set_source_files_properties(json_fields.cpp PROPERTIES COMPILE_OPTIONS -O2)

add_library(workstation STATIC
  workstation_link.cpp workstation_link.h
  workstation_link_refusals.cpp
  link_options.h
  link_address.cpp link_address.h
  link_status_texts.cpp link_status_texts.h
  link_clock.h real_link_clock.cpp
  manual_link_clock.cpp manual_link_clock.h
  link_session.cpp link_session.h
  session_file.cpp session_file.h
  order_ledger.cpp order_ledger.h
  remembered_calls.cpp remembered_calls.h)
tools_headers(workstation)
target_link_libraries(workstation PUBLIC orderdesk workstation_protocol Qt6::Network)

add_library(workstation_link_view STATIC link_status_view.cpp link_status_view.h)
tools_headers(workstation_link_view)
target_link_libraries(workstation_link_view PUBLIC workstation Qt6::Widgets)
