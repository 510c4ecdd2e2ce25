# Interface listing tests, included from this folder's CMakeLists.txt.
# Unit tests: a scripted manager and real Qt widgets on the offscreen platform.
add_executable(listing_tests listing_tests.cpp listing_window_watcher.h)
set_target_properties(listing_tests PROPERTIES AUTOMOC ON)
target_include_directories(listing_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(listing_tests PRIVATE quorvel_dialog quorvel_snmp_scripted Qt6::Test)
add_test(NAME dialog.listing COMMAND listing_tests)
set_tests_properties(dialog.listing PROPERTIES LABELS "unit;dialog" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# Agent tests: snmpsim on loopback through net-snmp. docs/interface-list.png comes from
#   QUORVEL_LISTING_SCREENSHOT=docs/interface-list.png listing_agent_tests switch24GivesExactlyItsRows
if(NOT QUORVEL_UNIT_TESTS_ONLY)
  add_executable(listing_agent_tests listing_agent_tests.cpp listing_window_watcher.h)
  set_target_properties(listing_agent_tests PROPERTIES AUTOMOC ON)
  target_include_directories(listing_agent_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(listing_agent_tests PRIVATE quorvel_dialog quorvel_test_support Qt6::Test)
  add_test(NAME dialog.listing_agent COMMAND listing_agent_tests)
  set_tests_properties(dialog.listing_agent PROPERTIES LABELS "agent;dialog"
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endif()
