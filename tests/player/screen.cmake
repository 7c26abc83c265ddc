# The player's controls and screen: real widgets, the engine on the simulated player.
zrp_add_test(test_player_controls SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_controls.cpp LIBS zrp_player)
zrp_add_test(test_player_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_screen.cpp LIBS zrp_player)
# The advertiser's page ("learn more" during an ad) opens in the browser engine.
zrp_test_opens_browser_engine(test_player_screen)
# The headless platform started with a second screen, as a television attached to the tablet.
zrp_add_test(test_player_second_screen SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_second_screen.cpp
    LIBS zrp_player ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/two-screens.json")
