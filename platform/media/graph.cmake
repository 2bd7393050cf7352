# The graph services of the media module: the graph manager and its event queue, the capture
# graph builder, the file source, the WAVE parser and the content checks that pick a source for
# a file. Included by this folder's CMakeLists.txt; the classes join the module quartz through
# its class table (media_classes.cpp), and the tests reach them the way clients do: through the
# registry of a fresh prefix.
set(_graph_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(mediagraph STATIC
  ${_graph_dir}/capture_graph_builder.cpp
  ${_graph_dir}/content_check.cpp
  ${_graph_dir}/event_queue.cpp
  ${_graph_dir}/file_source.cpp
  ${_graph_dir}/graph_helpers.cpp
  ${_graph_dir}/graph_manager.cpp
  ${_graph_dir}/wave_parser.cpp)
set_target_properties(mediagraph PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(mediagraph PUBLIC ${_graph_dir})
target_link_libraries(mediagraph PUBLIC strmbase winplat)
movrin_warnings(mediagraph)
target_link_libraries(quartz PRIVATE mediagraph)

if(MOVRIN_TESTS)
  set(_graph_test_libs mediagraph strmbase_testrenderer zmvgen)
  movrin_test(graph_content_check_test SOURCES ${_graph_dir}/tests/graph_content_check_test.cpp
    LIBS ${_graph_test_libs})
  movrin_test(graph_wave_parser_test SOURCES ${_graph_dir}/tests/graph_wave_parser_test.cpp
    ${_graph_dir}/tests/graph_test_support.cpp LIBS ${_graph_test_libs} LABELS tsan)
  movrin_test(graph_manager_test SOURCES ${_graph_dir}/tests/graph_manager_test.cpp
    ${_graph_dir}/tests/graph_test_support.cpp LIBS ${_graph_test_libs} LABELS tsan)
  movrin_test(graph_capture_builder_test SOURCES ${_graph_dir}/tests/graph_capture_builder_test.cpp
    ${_graph_dir}/tests/graph_test_support.cpp LIBS ${_graph_test_libs} riffwalk LABELS tsan)
  # The tests load the media module, and the whole-graph tests stream the system's source
  # filter through the registry (its control interface: vok_source.h).
  foreach(_t graph_content_check_test graph_wave_parser_test graph_manager_test graph_capture_builder_test)
    add_dependencies(${_t} quartz tsvoksrc)
  endforeach()
  foreach(_t graph_wave_parser_test graph_manager_test graph_capture_builder_test)
    target_link_libraries(${_t} PRIVATE vok_source)
  endforeach()
endif()
