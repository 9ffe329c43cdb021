if(KELVRA_BUILD_BENCH)
    add_subdirectory("${PROJECT_SOURCE_DIR}/bench")
endif()
