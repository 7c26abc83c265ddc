add_executable(bench_program_search ${CMAKE_CURRENT_LIST_DIR}/bench_program_search.cpp)
target_link_libraries(bench_program_search PRIVATE zrp_ui zrp_sandbox Qt6::Test)
zrp_target_warnings(bench_program_search)

add_executable(bench_episode_page ${CMAKE_CURRENT_LIST_DIR}/bench_episode_page.cpp)
target_link_libraries(bench_episode_page PRIVATE zrp_ui zrp_sandbox Qt6::Test)
zrp_target_warnings(bench_episode_page)
