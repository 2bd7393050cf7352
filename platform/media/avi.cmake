# The AVI writer and the two filters built on it (the AVI multiplexer, the file writer).
# Included by this folder's CMakeLists.txt; the filters are linked into the media module
# `quartz`.
set(_avi_dir ${CMAKE_CURRENT_LIST_DIR})

# The writer core: no COM, no platform, so its tests and the converter's need only it.
add_library(aviwriter STATIC ${_avi_dir}/avi_writer.cpp ${_avi_dir}/riff_writer.cpp)
target_include_directories(aviwriter PUBLIC ${_avi_dir})
movrin_warnings(aviwriter)

# The two filters on the base classes; the media module links them in (its class table names
# CAviMux and CFileWriter).
add_library(avifilters STATIC ${_avi_dir}/avi_mux.cpp ${_avi_dir}/file_writer.cpp)
target_link_libraries(avifilters PUBLIC aviwriter strmbase)
movrin_warnings(avifilters)
target_link_libraries(quartz PRIVATE avifilters)

if(MOVRIN_TESTS)
  movrin_test(avi_writer_test SOURCES ${_avi_dir}/tests/avi_writer_test.cpp ${_avi_dir}/tests/avi_test_support.cpp
              LIBS aviwriter riffwalk)
  movrin_test(riff_walker_test SOURCES ${_avi_dir}/tests/riff_walker_test.cpp ${_avi_dir}/tests/avi_test_support.cpp
              LIBS aviwriter riffwalk)

  # The movie past 1 GiB: it writes and reads 1.2 GB, so it carries the label "slow".
  movrin_test(avi_large_test SOURCES ${_avi_dir}/tests/avi_large_test.cpp ${_avi_dir}/tests/avi_test_support.cpp
              LIBS aviwriter riffwalk LABELS slow TIMEOUT 1800)

  movrin_test(avi_mux_test SOURCES ${_avi_dir}/tests/avi_mux_test.cpp ${_avi_dir}/tests/avi_test_support.cpp
              LIBS avifilters strmbase_testsink riffwalk LABELS tsan)
  add_dependencies(avi_mux_test quartz)  # created through the registry too
  movrin_test(file_writer_test SOURCES ${_avi_dir}/tests/file_writer_test.cpp
              LIBS avifilters strmbase_testsink LABELS tsan)
endif()
