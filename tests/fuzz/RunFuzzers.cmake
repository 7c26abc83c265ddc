# Configures the fuzz project with clang++, builds it and runs every fuzzer (each fuzz_NAME.cpp
# here, seeded from corpus/NAME) for SECONDS seconds, one after the other. Prints per target the
# executions, the coverage reached and the findings, and fails when any target found one.
#   -DSOURCE_DIR=tests/fuzz -DBINARY_DIR=build-fuzz -DCLANGXX=clang++ -DSECONDS=600 [-DJOBS=2]
#   [-DONLY=name;name] -P RunFuzzers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT JOBS)
    set(JOBS 2)
endif()
foreach(step
        "${CMAKE_COMMAND};-S;${SOURCE_DIR};-B;${BINARY_DIR};-G;Ninja;-DCMAKE_CXX_COMPILER=${CLANGXX};-DCMAKE_BUILD_TYPE=Debug"
        "${CMAKE_COMMAND};--build;${BINARY_DIR};-j${JOBS}")
    execute_process(COMMAND ${step} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "fuzz build step failed: ${step}")
    endif()
endforeach()

file(GLOB sources ${SOURCE_DIR}/fuzz_*.cpp)
set(summary "")
set(failed "")
foreach(source ${sources})
    get_filename_component(fuzzer ${source} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" name ${fuzzer})
    if(ONLY AND NOT name IN_LIST ONLY)
        continue()
    endif()
    # Inputs found in earlier runs are kept in the build folder; the seeds stay as committed.
    set(corpus ${BINARY_DIR}/corpus-${name})
    set(artifacts ${BINARY_DIR}/findings-${name}/)
    set(log ${BINARY_DIR}/fuzz-${name}.log)
    file(MAKE_DIRECTORY ${corpus} ${artifacts})
    file(GLOB old ${artifacts}*)
    if(old)
        file(REMOVE ${old})
    endif()
    message(STATUS "${fuzzer}: ${SECONDS} s")
    execute_process(
        COMMAND ${BINARY_DIR}/${fuzzer} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1 -artifact_prefix=${artifacts}
                ${corpus} ${SOURCE_DIR}/corpus/${name}
        RESULT_VARIABLE rc
        OUTPUT_VARIABLE out ERROR_VARIABLE out)
    file(WRITE ${log} "${out}")
    # The last status line ("#N ... cov: C ft: F corp: ...") and the final statistics.
    set(execs "?")
    set(cov "?")
    set(ft "?")
    set(rss "?")
    string(REGEX MATCHALL "cov: [0-9]+ ft: [0-9]+" lines "${out}")
    list(LENGTH lines n)
    if(n GREATER 0)
        list(GET lines -1 last)
        string(REGEX REPLACE "cov: ([0-9]+) ft: ([0-9]+)" "\\1;\\2" pair "${last}")
        list(GET pair 0 cov)
        list(GET pair 1 ft)
    endif()
    if(out MATCHES "stat::number_of_executed_units: *([0-9]+)")
        set(execs ${CMAKE_MATCH_1})
    endif()
    if(out MATCHES "stat::peak_rss_mb: *([0-9]+)")
        set(rss ${CMAKE_MATCH_1})
    endif()
    file(GLOB found ${artifacts}*)
    list(LENGTH found nfound)
    set(result "ok")
    if(NOT rc EQUAL 0 OR nfound GREATER 0)
        set(result "FAILED (exit ${rc}), ${nfound} finding(s): ${found}; log ${log}")
        list(APPEND failed ${fuzzer})
    endif()
    string(APPEND summary "  ${fuzzer}: ${execs} executions, cov ${cov}, ft ${ft}, peak ${rss} MB: ${result}\n")
    if(NOT rc EQUAL 0)
        # The report of the first failure, so that the test's output shows what broke.
        string(REGEX MATCH "==[0-9]+==ERROR[^\n]*\n|fuzz invariant broken[^\n]*\n|ALARM[^\n]*\n" why "${out}")
        string(APPEND summary "    ${why}")
    endif()
endforeach()
message("fuzz summary (${SECONDS} s each):\n${summary}")
if(failed)
    message(FATAL_ERROR "fuzzers with findings: ${failed}")
endif()
