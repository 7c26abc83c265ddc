if(TARGET zrp-sandbox)
    zrp_add_test(test_media SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_media.cpp
        LIBS zrp_platform zrp_sandbox Qt6::Network)
endif()
