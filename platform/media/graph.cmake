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
if(TARGET quartz)
  target_link_libraries(quartz PRIVATE mediagraph)
endif()

if(MOVRIN_TESTS AND TARGET strmbase_testsink)
  if(NOT TARGET zmvgen)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools/zmvgen ${CMAKE_BINARY_DIR}/tools/zmvgen)
  endif()

  # The recording renderer of whole-graph tests (beside the base classes' test sink, whose
  # recording it shares; it adds the renderer's EC_COMPLETE).
  add_library(strmbase_testrenderer STATIC ${CMAKE_SOURCE_DIR}/platform/baseclasses/testing/test_renderer.cpp)
  target_link_libraries(strmbase_testrenderer PUBLIC strmbase_testsink)
  movrin_warnings(strmbase_testrenderer)

  set(_graph_test_libs mediagraph strmbase_testrenderer zmvgen)
  movrin_test(graph_content_check_test SOURCES ${_graph_dir}/tests/graph_content_check_test.cpp
    LIBS ${_graph_test_libs})
  movrin_test(graph_wave_parser_test SOURCES ${_graph_dir}/tests/graph_wave_parser_test.cpp
    ${_graph_dir}/tests/graph_test_support.cpp LIBS ${_graph_test_libs} LABELS tsan)
  movrin_test(graph_manager_test SOURCES ${_graph_dir}/tests/graph_manager_test.cpp
    ${_graph_dir}/tests/graph_test_support.cpp LIBS ${_graph_test_libs} LABELS tsan)
  movrin_test(graph_capture_builder_test SOURCES ${_graph_dir}/tests/graph_capture_builder_test.cpp
    ${_graph_dir}/tests/graph_test_support.cpp LIBS ${_graph_test_libs} riffwalk LABELS tsan)
  foreach(_t graph_wave_parser_test graph_manager_test graph_capture_builder_test)
    # The system's own header for clients of its source filter (vok_source.h).
    target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/filter)
  endforeach()
  set(_graph_tests graph_content_check_test graph_wave_parser_test graph_manager_test graph_capture_builder_test)
  # The tests load the media module, and the whole-graph tests stream the system's source
  # filter when it is built; its folder comes later, so the dependency is added at the end.
  function(_graph_test_dependencies)
    foreach(_t ${ARGN})
      foreach(_module quartz tsvoksrc)
        if(TARGET ${_module})
          add_dependencies(${_t} ${_module})
        endif()
      endforeach()
    endforeach()
  endfunction()
  # (EVAL expands the list now; a deferred call would expand it only when it runs, elsewhere.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _graph_test_dependencies ${_graph_tests})")
endif()
