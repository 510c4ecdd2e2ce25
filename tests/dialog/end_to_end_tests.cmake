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
