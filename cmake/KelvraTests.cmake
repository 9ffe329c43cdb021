if(KELVRA_BUILD_TESTS OR KELVRA_BUILD_FUZZERS)
    enable_testing()
    add_subdirectory("${PROJECT_SOURCE_DIR}/tests")
endif()
