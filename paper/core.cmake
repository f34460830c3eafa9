# The paper workstation's own core, without sockets or widgets: the contract
# catalog, the account (SQLite through Qt SQL), the blotter writer and
# positions. The server and the console both build on it.
add_library(paper_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/contract_catalog.cpp ${CMAKE_CURRENT_LIST_DIR}/contract_catalog.h
  ${CMAKE_CURRENT_LIST_DIR}/account.cpp ${CMAKE_CURRENT_LIST_DIR}/account.h
  ${CMAKE_CURRENT_LIST_DIR}/account_records.h
  ${CMAKE_CURRENT_LIST_DIR}/account_access.cpp ${CMAKE_CURRENT_LIST_DIR}/account_access.h
  ${CMAKE_CURRENT_LIST_DIR}/account_file.cpp ${CMAKE_CURRENT_LIST_DIR}/account_file.h
  ${CMAKE_CURRENT_LIST_DIR}/account_history.cpp ${CMAKE_CURRENT_LIST_DIR}/account_history.h
  ${CMAKE_CURRENT_LIST_DIR}/account_journal.cpp ${CMAKE_CURRENT_LIST_DIR}/account_journal.h
  ${CMAKE_CURRENT_LIST_DIR}/account_schema.cpp ${CMAKE_CURRENT_LIST_DIR}/account_schema.h
  ${CMAKE_CURRENT_LIST_DIR}/blotter_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/blotter_writer.h
  ${CMAKE_CURRENT_LIST_DIR}/client_text.cpp ${CMAKE_CURRENT_LIST_DIR}/client_text.h
  ${CMAKE_CURRENT_LIST_DIR}/session_key.cpp ${CMAKE_CURRENT_LIST_DIR}/session_key.h
  ${CMAKE_CURRENT_LIST_DIR}/positions.cpp ${CMAKE_CURRENT_LIST_DIR}/positions.h
)
tools_headers(paper_core)
target_link_libraries(paper_core PUBLIC calendar terms toolkit_numbers Qt6::Core Qt6::Sql)
