# Build-wide defaults. Everything here can be overridden on the cmake command line.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

find_program(KELVRA_CCACHE ccache)
if(KELVRA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${KELVRA_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${KELVRA_CCACHE}")
endif()

option(KELVRA_BUILD_TESTS "Build the test executables" ON)
option(KELVRA_BUILD_BENCH "Build the benchmarks" ON)
option(KELVRA_BUILD_FUZZERS "Build the libFuzzer targets (needs clang and -fsanitize=fuzzer-no-link)" OFF)

# The fuzzing build compiles everything, JUCE included, with AddressSanitizer and libFuzzer's
# coverage hooks (clang only), and runs in Debug so JUCE's own leak detector is on as well.
if(KELVRA_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KELVRA_BUILD_FUZZERS needs clang (CMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address)
endif()
