zrp_add_test(test_player_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_engine.cpp LIBS zrp_player)
if(TARGET zrp_sandbox)
    zrp_add_test(test_player_engine_mpv SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_engine_mpv.cpp
        LIBS zrp_player zrp_sandbox TIMEOUT 240)
endif()
# Real GL needs a display: under a virtual X server of its own when one can be started.
find_program(ZRP_XVFB_RUN xvfb-run)
if(TARGET zrp_sandbox AND ZRP_XVFB_RUN)
    zrp_add_test(test_player_surface SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_player_surface.cpp
        LIBS zrp_player zrp_sandbox TIMEOUT 240
        WRAP ${ZRP_XVFB_RUN} -a -s "-screen 0 1280x800x24" ENV QT_QPA_PLATFORM=xcb)
    if(ZRP_SANITIZE)
        # The X platform's GL driver and its D-Bus client keep allocations until the process
        # ends and are unloaded before the leak report, which then cannot name them: no leak
        # check here (the address and undefined-behaviour checks stay). The player's own leaks
        # are checked by the headless libmpv tests.
        set_property(TEST test_player_surface APPEND PROPERTY ENVIRONMENT
            "ASAN_OPTIONS=${ZRP_ASAN_OPTIONS}:detect_leaks=0")
    endif()
endif()
