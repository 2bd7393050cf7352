# The Windows build (toolchain cmake/mingw-i686.cmake): the system's folders as real 32-bit
# Windows programs, the base classes compiled for Windows, and the test-only programs the
# Wine tests run. Windows is the platform here, so nothing else of platform/ is built, and the
# system compiles against MinGW's own Windows headers, not platform/include. What the system
# still calls that is ours and has no Windows twin is in platform/win32 (shims over the real
# calls); its headers come first so they stand in for the ones of the same name.
#
# The sources of a folder are every .cpp at its top (its tests live in tests/), found again
# when files come or go, so this build follows the Linux one without a second list.
#   movrin_win_sources(var folder [EXCEPT name.cpp ...])
function(movrin_win_sources var folder)
  cmake_parse_arguments(W "" "" "EXCEPT" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(name ${W_EXCEPT})
    list(REMOVE_ITEM found ${CMAKE_SOURCE_DIR}/${folder}/${name})
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# Every program is linked statically (the C++ runtime and winpthread too), so the files in
# bin/ are the whole application directory.

enable_language(RC)
set(MOVRIN_WIN_LIBS strmiids uuid ole32 oleaut32 user32 gdi32 comdlg32 advapi32 version shlwapi)
add_compile_definitions(NOMINMAX _FILE_OFFSET_BITS=64)
add_link_options(-static -static-libgcc -static-libstdc++)

# The oldest Windows the programs run on: Windows Vista (6.0). The headers then declare
# nothing newer, PSAPI_VERSION 1 makes EnumProcesses psapi.dll's own (not Windows 7's
# K32EnumProcesses in kernel32), and the PE headers say 6.0 as the OS and subsystem
# version, so an older Windows refuses the files by their version instead of failing on a
# missing import. Vista, not XP: the statically linked thread library calls GetTickCount64,
# and the filter's unregistration RegDeleteTreeA, both Vista's. tests/wine/pe_imports_test.cpp
# holds every import to the list of what Vista has.
set(MOVRIN_WIN_VERSION 0x0600)
add_compile_definitions(_WIN32_WINNT=${MOVRIN_WIN_VERSION} WINVER=${MOVRIN_WIN_VERSION} PSAPI_VERSION=1)
add_link_options(-Wl,--major-os-version,6 -Wl,--minor-os-version,0
                 -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0)
set(MOVRIN_WIN_INCLUDES ${CMAKE_SOURCE_DIR}/platform/win32/include ${CMAKE_SOURCE_DIR}/platform)

# The shims of platform/win32 on the real Windows calls.
add_library(movrin_win32 STATIC platform/win32/win32_shims.cpp)
target_include_directories(movrin_win32 PUBLIC ${MOVRIN_WIN_INCLUDES})
target_link_libraries(movrin_win32 PUBLIC ${MOVRIN_WIN_LIBS})
movrin_warnings(movrin_win32)

movrin_win_sources(base_sources platform/baseclasses)
add_library(strmbase STATIC ${base_sources} platform/ui/property_page_base.cpp)
target_include_directories(strmbase PUBLIC ${CMAKE_SOURCE_DIR}/platform/baseclasses)
target_link_libraries(strmbase PUBLIC movrin_win32)
movrin_warnings(strmbase)

# The system's own library (common/): the rules every program shares.
movrin_win_sources(common_sources common)
add_library(movrin_common STATIC ${common_sources})
target_include_directories(movrin_common PUBLIC ${CMAKE_SOURCE_DIR}/common)
target_link_libraries(movrin_common PUBLIC movrin_win32)
movrin_warnings(movrin_common)

# The filter's control interface alone (vok_source.h), for the converter.
set(vok_public ${CMAKE_BINARY_DIR}/public/vok_source)
file(MAKE_DIRECTORY ${vok_public})
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/filter/vok_source.h ${vok_public}/vok_source.h COPY_ON_ERROR SYMBOLIC)

# tsvoksrc.ax: exactly the four entry points of its .def file, and its version resource.
movrin_win_sources(filter_sources filter)
add_library(tsvoksrc MODULE ${filter_sources} filter/tsvoksrc.rc filter/tsvoksrc.def)
set_target_properties(tsvoksrc PROPERTIES PREFIX "" SUFFIX ".ax")
target_link_libraries(tsvoksrc PRIVATE strmbase movrin_common)
# The .def names the entry points undecorated; they are __stdcall in the code.
target_link_options(tsvoksrc PRIVATE -Wl,--enable-stdcall-fixup)
movrin_warnings(tsvoksrc)

# movrin.exe, a console program.
movrin_win_sources(converter_sources converter)
add_executable(movrin ${converter_sources} converter/converter.rc)
target_include_directories(movrin PRIVATE ${vok_public} converter)
target_link_libraries(movrin PRIVATE movrin_common)
movrin_warnings(movrin)

# vokinst.exe, a windowed program without a window, and the package beside it.
movrin_win_sources(installer_sources installer)
add_executable(vokinst WIN32 ${installer_sources} installer/vokinst.rc)
target_link_libraries(vokinst PRIVATE movrin_win32)
movrin_warnings(vokinst)
foreach(f vokcodec.inf vokcodec.txt)
  configure_file(installer/${f} ${MOVRIN_OUT}/${f} COPYONLY)
endforeach()

# "Movrin GUI.exe", a windowed program: the front-end's window on the forms runtime, whose
# back end here is user32 and gdi32 (platform/win32/forms_win32.cpp).
# text_metrics.cpp measures with fontconfig; the back end measures with gdi32.
movrin_win_sources(forms_sources platform/ui/forms EXCEPT text_metrics.cpp)
add_library(winforms STATIC ${forms_sources} platform/win32/forms_win32.cpp)
target_include_directories(winforms PUBLIC ${CMAKE_SOURCE_DIR}/platform/ui)
target_link_libraries(winforms PUBLIC movrin_win32)
movrin_warnings(winforms)

movrin_win_sources(frontend_sources frontend)
add_executable(movrin_gui WIN32 ${frontend_sources} frontend/frontend.rc)
set_target_properties(movrin_gui PROPERTIES OUTPUT_NAME "Movrin GUI")
target_include_directories(movrin_gui PRIVATE frontend)
target_compile_definitions(movrin_gui PRIVATE MOVRIN_SUPPORT_EMAIL="${MOVRIN_SUPPORT_EMAIL}")
target_link_libraries(movrin_gui PRIVATE winforms movrin_common psapi ntdll)
movrin_warnings(movrin_gui)

# The deliverables ship stripped, in every build type: each file's debug information and
# symbols go to debug/<file>.debug first, and the stripped file names it with its checksum
# (.gnu_debuglink). A debugger looks for that name beside the file and in its .debug folder,
# not in debug/: gdb takes it with `symbol-file build-win/debug/<file>.debug`, or finds it by
# itself once it is copied beside the file. What the tests run is what the setup installs.
set(MOVRIN_WIN_DEBUG ${CMAKE_BINARY_DIR}/debug)
file(MAKE_DIRECTORY ${MOVRIN_WIN_DEBUG})
foreach(t tsvoksrc movrin vokinst movrin_gui)
  add_custom_command(TARGET ${t} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${t}> ${MOVRIN_WIN_DEBUG}/$<TARGET_FILE_NAME:${t}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${t}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${MOVRIN_WIN_DEBUG}/$<TARGET_FILE_NAME:${t}>.debug $<TARGET_FILE:${t}>
    VERBATIM)
endforeach()

# The setup program (packaging/windows/movrin.nsi), made with NSIS from the stripped files:
# setup/movrin-1.0-setup.exe. makensis is Debian's nsis (scripts/deps.sh installs it).
# Its warnings are errors, as the compilers' are.
find_program(MOVRIN_MAKENSIS makensis REQUIRED)
set(MOVRIN_SETUP ${CMAKE_BINARY_DIR}/setup/movrin-1.0-setup.exe)
add_custom_command(OUTPUT ${MOVRIN_SETUP}
  COMMAND ${MOVRIN_MAKENSIS} -V2 -WX -DAPPDIR=${MOVRIN_OUT} -DOUTFILE=${MOVRIN_SETUP}
          ${CMAKE_SOURCE_DIR}/packaging/windows/movrin.nsi
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/movrin.nsi tsvoksrc movrin vokinst movrin_gui
          ${MOVRIN_OUT}/vokcodec.inf ${MOVRIN_OUT}/vokcodec.txt
  COMMENT "Making the setup program ${MOVRIN_SETUP}")
add_custom_target(setup ALL DEPENDS ${MOVRIN_SETUP})

# Test-only programs, run under Wine by the Linux build's tests (tests/wine).
add_subdirectory(tests/wine/programs)

# build-stamp, written after each complete build of every target of this configuration: the
# wine tests of the Linux build compare its time with the tree's sources, so they never run an
# older build. Its dependencies are gathered once every target is declared.
function(movrin_build_stamp)
  set(targets)
  foreach(dir ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/wine/programs)
    get_property(more DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${more})
  endforeach()
  add_custom_target(build_stamp ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/build-stamp VERBATIM)
  add_dependencies(build_stamp ${targets})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL movrin_build_stamp)
