# The dialog end to end: through libquorvel.so's exports, and through quorvel-host configure.
if(TARGET quorvel AND TARGET quorvel_com)
  add_executable(dialog_library_tests library_dialog_tests.cpp)
  set_target_properties(dialog_library_tests PROPERTIES AUTOMOC ON)
  target_link_libraries(dialog_library_tests PRIVATE quorvel_com Qt6::Widgets Qt6::Test)
  target_compile_definitions(dialog_library_tests PRIVATE QUORVEL_LIBRARY_PATH="$<TARGET_FILE:quorvel>")
  add_dependencies(dialog_library_tests quorvel)
  add_test(NAME dialog.library COMMAND dialog_library_tests)
  set_tests_properties(dialog.library PROPERTIES LABELS "unit;dialog"
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;QUORVEL_TRACE=stderr")
endif()

# On a real X server: needs Xvfb and python3-xlib, so it stays out of the unit-test-only build.
if(TARGET quorvel AND TARGET quorvel-host AND NOT QUORVEL_UNIT_TESTS_ONLY)
  add_executable(dialog_host_tests host_dialog_tests.cpp)
  target_include_directories(dialog_host_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(dialog_host_tests PRIVATE quorvel_test_support GTest::gtest_main)
  target_compile_definitions(dialog_host_tests PRIVATE QUORVEL_HOST_PATH="$<TARGET_FILE:quorvel-host>"
                             QUORVEL_LIBRARY_PATH="$<TARGET_FILE:quorvel>"
                             QUORVEL_X11_DRIVER="${CMAKE_CURRENT_SOURCE_DIR}/x11_driver.py")
  add_dependencies(dialog_host_tests quorvel-host quorvel)
  gtest_discover_tests(dialog_host_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS display TIMEOUT 180)
endif()
