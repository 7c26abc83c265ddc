pkg_check_modules(ZRP_BENCH_MPV REQUIRED IMPORTED_TARGET mpv)
add_executable(bench_media ${CMAKE_CURRENT_LIST_DIR}/bench_media.cpp)
target_link_libraries(bench_media PRIVATE zrp_media zrp_sandbox PkgConfig::ZRP_BENCH_MPV)
zrp_target_warnings(bench_media)
