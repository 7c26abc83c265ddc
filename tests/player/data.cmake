zrp_add_test(test_player_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_data.cpp
    LIBS zrp_player zrp_loopback_server)
zrp_add_test(test_player_tracking SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_tracking.cpp
    LIBS zrp_player zrp_loopback_server)
if(TARGET zrp-sandbox)
    zrp_add_test(test_player_sandbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_sandbox.cpp
        LIBS zrp_player zrp_sandbox zrp_loopback_server)
endif()
