# The station's /metrics text alone (no HTTP): what a scrape costs the station's loop.
add_executable(metrics_bench "${CMAKE_CURRENT_LIST_DIR}/metrics_bench.cpp"
  ${PROJECT_SOURCE_DIR}/cli/metrics/station_metrics.cpp
  ${PROJECT_SOURCE_DIR}/cli/events/slot_board.cpp
  ${PROJECT_SOURCE_DIR}/cli/dashboard/board_json.cpp
  ${PROJECT_SOURCE_DIR}/cli/runs/run_outcome.cpp)
target_include_directories(metrics_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(metrics_bench PRIVATE
  q57_cli_yield q57_cli_station_screen q57_cli_display q57_cli_image q57_core q57_test_support
  q57_fake_view q57_strings_portable q57_image_embedded PkgConfig::PROMETHEUS_CORE
  nlohmann_json::nlohmann_json q57_warnings benchmark::benchmark)
