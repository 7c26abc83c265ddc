if(TARGET zrp-sandbox)
    zrp_add_test(test_media SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_media.cpp
        LIBS zrp_platform zrp_sandbox Qt6::Network)
endif()
zrp_add_test(test_sim_player SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_player.cpp LIBS zrp_media)
zrp_add_test(test_mpv_player SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mpv_player.cpp LIBS zrp_media zrp_sandbox TIMEOUT 240)
