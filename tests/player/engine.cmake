zrp_add_test(test_player_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_engine.cpp LIBS zrp_player)
if(TARGET zrp_sandbox)
    zrp_add_test(test_player_engine_mpv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_engine_mpv.cpp
        LIBS zrp_player zrp_sandbox TIMEOUT 240)
endif()
