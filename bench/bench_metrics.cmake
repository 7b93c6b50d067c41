# The station's /metrics text alone (no HTTP): what a scrape costs the station's loop.
if(TARGET q57_cli_metrics)
  add_executable(metrics_bench "${CMAKE_CURRENT_LIST_DIR}/metrics_bench.cpp")
  target_link_libraries(metrics_bench PRIVATE q57_cli_metrics q57_test_support q57_fake_view
    q57_strings_portable q57_image_embedded q57_warnings benchmark::benchmark)
endif()
