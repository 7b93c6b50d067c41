# --each against paced simulators: N devices at once against one paced download, and the front
# end's CPU time per device.
if(TARGET q57tm3dl-cli AND TARGET q57sim)
  add_executable(each_bench "${CMAKE_CURRENT_LIST_DIR}/each_bench.cpp")
  target_compile_definitions(each_bench PRIVATE
    Q57_CLI="$<TARGET_FILE:q57tm3dl-cli>"
    Q57_SIM="$<TARGET_FILE:q57sim>")
  target_link_libraries(each_bench PRIVATE q57_warnings benchmark::benchmark)
  add_dependencies(each_bench q57tm3dl-cli q57sim)
endif()
