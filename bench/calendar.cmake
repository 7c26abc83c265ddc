add_executable(bench_calendar ${CMAKE_CURRENT_LIST_DIR}/bench_calendar.cpp)
target_link_libraries(bench_calendar PRIVATE zrp_data)
zrp_target_warnings(bench_calendar)
