# The desktop media controls and the screen saver hold, over a private session bus.
zrp_add_test(test_media_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_media_session.cpp LIBS zrp_platform)
