# Helpers shared by every folder's CMakeLists.txt.

# Our own code is held to -Wall -Wextra -Werror; generated and third-party code is not.
function(movrin_warnings target)
  target_compile_options(${target} PRIVATE ${MOVRIN_WARNINGS})
endfunction()

# A module loaded with dlopen under a Windows file name (tsvoksrc.ax, quartz.dll). EXPORTS
# names the only symbols it exports; everything else stays inside it.
#   movrin_module(target FILE tsvoksrc.ax EXPORTS DllGetClassObject DllCanUnloadNow ...)
function(movrin_module target)
  cmake_parse_arguments(M "" "FILE" "EXPORTS;SOURCES" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  string(REGEX REPLACE "\\.[^.]*$" "" base "${M_FILE}")
  string(REGEX MATCH "\\.[^.]*$" ext "${M_FILE}")
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${base}" SUFFIX "${ext}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  set(body "{\n  global:\n")
  foreach(sym ${M_EXPORTS})
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE ${script} "${body}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}" "-Wl,--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  movrin_warnings(${target})
endfunction()

# A program under its Windows file name (movrin.exe, "Movrin GUI.exe").
function(movrin_program target)
  cmake_parse_arguments(P "" "FILE" "SOURCES" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  string(REGEX REPLACE "\\.[^.]*$" "" base "${P_FILE}")
  string(REGEX MATCH "\\.[^.]*$" ext "${P_FILE}")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${base}" SUFFIX "${ext}")
  movrin_warnings(${target})
endfunction()

# Compiles a resource script into a table linked into the target (strings, dialogs, version
# information, icons), which LoadStringA, CreateDialogParamA and GetFileVersionInfoA read.
#   movrin_resources(target script.rc [INCLUDES folder...])
function(movrin_resources target rcfile)
  cmake_parse_arguments(R "" "" "INCLUDES" ${ARGN})
  get_filename_component(name ${rcfile} NAME_WE)
  get_filename_component(abs ${rcfile} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_rc.cpp)
  set(includes)
  foreach(dir ${R_INCLUDES})
    list(APPEND includes -I ${dir})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND movrin_rc ${includes} --depfile ${out}.d ${abs} ${out}
    DEPENDS movrin_rc ${abs}
    DEPFILE ${out}.d
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Compiling resources ${rcfile}")
  target_sources(${target} PRIVATE ${out})
endfunction()

# A GoogleTest executable whose cases CTest runs one by one, each with the headless user
# interface. The test support library finds the build's folders from the test program's own
# place (<build>/tests beside <build>/bin), since one ENVIRONMENT entry is all that survives
# test discovery.
#   movrin_test(name SOURCES a_test.cpp LIBS winplat [LABELS tsan])
# LABELS become ctest labels of every case ("tsan": run by scripts/tsan.sh under ThreadSanitizer,
# which builds only the target tsan_tests: those test programs and what they depend on).
# Only called with MOVRIN_TESTS on: each folder declares its tests inside if(MOVRIN_TESTS).
function(movrin_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT MOVRIN_TESTS)
    message(FATAL_ERROR "movrin_test(${name}) with MOVRIN_TESTS off")
  endif()
  # The leak checker's suppressions are a source of every test program, not a member of the
  # support library: nothing calls them, so the linker would leave them out of an archive.
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_hooks.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} movrin_testsupport GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  movrin_warnings(${name})
  # The timeout only catches a hang: generous, since a loaded machine is slow, not wrong.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(label_props)
  if(T_LABELS)
    # One label each: test discovery passes the properties on as a flat list, which splits a
    # list of labels into separate properties.
    list(LENGTH T_LABELS count)
    if(count GREATER 1)
      message(FATAL_ERROR "movrin_test(${name}): one label only, not ${T_LABELS}")
    endif()
    set(label_props LABELS ${T_LABELS})
    if(T_LABELS STREQUAL "tsan")
      set_property(GLOBAL APPEND PROPERTY MOVRIN_TSAN_TESTS ${name})
    endif()
  endif()
  # SERIAL: cases that must run while no other test runs (none do today: the window tests wait
  # for states, not for times, and run beside the others).
  if(T_SERIAL)
    list(APPEND label_props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${label_props}
      ENVIRONMENT "MOVRIN_UI=headless")
endfunction()

# The public headers of a platform folder, the only ones other folders may include: an
# interface library <folder>_headers whose include folder holds exactly these, spelled
# "<folder>/<header>" ("kernel/kernel.h"). Everything else in the folder stays private to it,
# since no other target has the folder itself on its include path.
#   movrin_public_headers(kernel HEADERS kernel.h process.h)
function(movrin_public_headers folder)
  cmake_parse_arguments(H "" "" "HEADERS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/public/${folder})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(h ${H_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "public header ${folder}/${h} is missing")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${root}/${folder}/${h} SYMBOLIC)
  endforeach()
  add_library(${folder}_headers INTERFACE)
  target_include_directories(${folder}_headers INTERFACE ${root})
endfunction()

# tsan_tests: every test program labelled "tsan" (and what each depends on), so that the
# ThreadSanitizer configuration builds only those. Declared once every folder is read.
function(movrin_tsan_tests_target)
  get_property(tests GLOBAL PROPERTY MOVRIN_TSAN_TESTS)
  if(tests)
    add_custom_target(tsan_tests)
    add_dependencies(tsan_tests ${tests})
  endif()
endfunction()
if(NOT WIN32)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL movrin_tsan_tests_target)
endif()
