zrp_add_test(test_player_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_engine.cpp LIBS zrp_player)
