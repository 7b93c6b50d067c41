# --station against paced simulators (throughput against the wire bound), against silent
# pseudo-terminals (latency from a link to the first byte, CPU while idle).
if(TARGET q57tm3dl-cli AND TARGET q57sim)
  add_executable(station_bench "${CMAKE_CURRENT_LIST_DIR}/station_bench.cpp")
  target_compile_definitions(station_bench PRIVATE
    Q57_CLI="$<TARGET_FILE:q57tm3dl-cli>"
    Q57_SIM="$<TARGET_FILE:q57sim>")
  target_link_libraries(station_bench PRIVATE q57_warnings benchmark::benchmark util
                                              nlohmann_json::nlohmann_json)
  add_dependencies(station_bench q57tm3dl-cli q57sim)
endif()
