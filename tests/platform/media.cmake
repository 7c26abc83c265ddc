zrp_add_test(test_sim_player SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_player.cpp LIBS zrp_media)
zrp_add_test(test_mpv_player SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mpv_player.cpp LIBS zrp_media zrp_sandbox TIMEOUT 240)
