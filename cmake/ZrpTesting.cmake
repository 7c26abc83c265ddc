# Sanitizer reports in test programs (and in what they start) exit with this status.
set(ZRP_ASAN_OPTIONS "exitcode=86")

# zrp_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT s])
# One QtTest executable per area, registered with CTest and run headless.
function(zrp_add_test name)
    # WRAP: a command the test program runs under (a virtual display); ENV: more environment,
    # after (and over) the headless defaults.
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;WRAP;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    zrp_target_warnings(${name})
    add_test(NAME ${name} COMMAND ${ARG_WRAP} $<TARGET_FILE:${name}>)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QPA_OFFSCREEN_NO_GLX=1;ZRP_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(ARG_ENV)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${ARG_ENV})
    endif()
    if(ZRP_SANITIZE)
        # Every report fails the test that caused it: the address sanitizer stops at its first,
        # the undefined-behaviour one only when told to, and leaks are reported at exit except
        # the known ones inside Qt and the browser engine. Reports exit with a status of their
        # own, so that one inside a program a test starts (the app, zrpctl, the sandbox) cannot
        # pass for the exit status 1 or 2 the test expects from it.
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
            "ASAN_OPTIONS=${ZRP_ASAN_OPTIONS}"
            "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86"
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
    endif()
endfunction()

# A test program that opens the browser engine. The engine (libQt6WebEngineCore) frees one of its
# own objects with the size of another when a page closes (WebContentsAdapter's destruction): a
# report from inside the engine, not from our code, so only such programs (and what they start)
# turn that one check off under the sanitizers.
function(zrp_test_opens_browser_engine name)
    if(ZRP_SANITIZE)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
            "ASAN_OPTIONS=${ZRP_ASAN_OPTIONS}:new_delete_type_mismatch=0")
    endif()
endfunction()
