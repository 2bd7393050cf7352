# The wizard's window frmMain and the program "Movrin GUI.exe" on the forms runtime, with the
# window's tests (included by frontend/CMakeLists.txt). The window is a library of its own so
# that tests can drive it in-process; the program adds main() and the resources (the icon).
add_library(frontend_window STATIC frm_main.cpp form_load.cpp)
target_link_libraries(frontend_window PUBLIC frontend_procs winforms)
movrin_warnings(frontend_window)

movrin_program(movrin_gui FILE "Movrin GUI.exe" SOURCES main.cpp)
target_link_libraries(movrin_gui PRIVATE frontend_window)
movrin_resources(movrin_gui frontend.rc)
install(TARGETS movrin_gui DESTINATION .)

# The window's tests: in-process (window_wizard_test) and as a whole program in a private
# prefix with the build's converter, filter, installer and tools (window_startup_test).
if(MOVRIN_TESTS)
  movrin_test(window_wizard_test SOURCES tests/window_wizard_test.cpp LIBS frontend_window frontend_fixture)
  movrin_resources(window_wizard_test frontend.rc)

  # The machine of the whole-program tests; tests/gui uses it too.
  add_library(window_test_support STATIC tests/window_support.cpp)
  target_include_directories(window_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(window_test_support PUBLIC frontend_fixture winplat movrin_testsupport riffwalk zmvgen GTest::gtest)
  movrin_warnings(window_test_support)

  # SQLite for the tests' other program that holds the registry's lock (lock_holder.h).
  find_package(SQLite3 REQUIRED)
  movrin_test(window_startup_test SOURCES tests/window_startup_test.cpp LIBS window_test_support winui SQLite::SQLite3
    TIMEOUT 600)
  add_dependencies(window_startup_test movrin_gui forms_command_recorder
    movrin tsvoksrc quartz regsvr32 vokinst rundll32 reg_tool advpack setupapi setupx)
endif()
