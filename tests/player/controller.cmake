if(TARGET zrp-sandbox)
    zrp_add_test(test_player_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_controller.cpp
        LIBS zrp_player zrp_sandbox)
endif()
