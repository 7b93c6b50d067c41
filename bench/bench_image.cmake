# One whole pass over the embedded image: read every record and form its line (nothing written).
add_executable(image_bench "${CMAKE_CURRENT_LIST_DIR}/image_bench.cpp")
target_link_libraries(image_bench PRIVATE q57_core q57_image_embedded q57_warnings
                                          benchmark::benchmark)
