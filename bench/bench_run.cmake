# The whole download through the Linux front end against the simulator on a pseudo-terminal, timed
# by the simulator's report: first record line to ESC 0x72, unpaced and paced at 115200 bit/s.
if(TARGET q57tm3dl-cli AND TARGET q57sim)
  add_executable(run_bench "${CMAKE_CURRENT_LIST_DIR}/run_bench.cpp")
  target_compile_definitions(run_bench PRIVATE
    Q57_CLI="$<TARGET_FILE:q57tm3dl-cli>"
    Q57_SIM="$<TARGET_FILE:q57sim>"
    Q57_FIRMWARE_SREC_FILE="${Q57_FIRMWARE_SREC}")
  target_include_directories(run_bench PRIVATE ${Q57_GENERATED_DIR})
  target_link_libraries(run_bench PRIVATE q57_warnings benchmark::benchmark
                                          nlohmann_json::nlohmann_json)
  add_dependencies(run_bench q57tm3dl-cli q57sim)
endif()
