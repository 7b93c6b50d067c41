# The store of runs: the local commit, --history --unit over a million runs, a CSV export of
# 100,000, a backlog of 10,000 uploaded to a private PostgreSQL, and the peak memory of
# --history exporting 100,000 runs from either store; --history --summary over a million runs;
# how long a store another program holds locked stands the station's loop still.
if(TARGET q57_cli_store)
  add_executable(store_bench "${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp"
                             "${PROJECT_SOURCE_DIR}/tests/integration/station/pg_cluster.cpp")
  target_include_directories(store_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(store_bench PRIVATE
    q57_cli_summary q57_cli_store_sink q57_cli_store q57_cli_display q57_cli_image q57_core q57_test_support q57_fake_view
    q57_strings_portable q57_image_embedded q57_warnings benchmark::benchmark)
  target_compile_definitions(store_bench PRIVATE Q57_CLI="$<TARGET_FILE:q57tm3dl-cli>")
  add_dependencies(store_bench q57tm3dl-cli)
endif()
