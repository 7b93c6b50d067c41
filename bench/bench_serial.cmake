# Reading lines and device packets that already wait in the driver (fake line), in ns per byte.
add_executable(bench_serial serial_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/fake_line.cpp
                            ${PROJECT_SOURCE_DIR}/tests/support/fake_clock.cpp)
target_link_libraries(bench_serial PRIVATE q57_core q57_warnings benchmark::benchmark)
