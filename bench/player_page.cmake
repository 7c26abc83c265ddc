add_executable(bench_player ${CMAKE_CURRENT_LIST_DIR}/bench_player.cpp)
target_include_directories(bench_player PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_player PRIVATE zrp_player zrp_sandbox Qt6::Test)
zrp_target_warnings(bench_player)
