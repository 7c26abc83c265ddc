add_executable(bench_schedule ${CMAKE_CURRENT_LIST_DIR}/bench_schedule.cpp)
target_link_libraries(bench_schedule PRIVATE zrp_ui Qt6::Test)
zrp_target_warnings(bench_schedule)
