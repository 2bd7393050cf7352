# The wizard's window frmMain and the program "Movrin GUI.exe" on the forms runtime, with the
# window's tests (included by frontend/CMakeLists.txt). The window is a library of its own so
# that tests can drive it in-process; the program adds main() and the resources (the icon).
if(TARGET winforms AND TARGET movrin_rc)
  add_library(frontend_window STATIC frm_main.cpp form_load.cpp)
  target_link_libraries(frontend_window PUBLIC frontend_procs winforms)
  movrin_warnings(frontend_window)

  movrin_program(movrin_gui FILE "Movrin GUI.exe" SOURCES main.cpp)
  target_link_libraries(movrin_gui PRIVATE frontend_window)
  movrin_resources(movrin_gui frontend.rc)
  install(TARGETS movrin_gui DESTINATION .)
endif()
