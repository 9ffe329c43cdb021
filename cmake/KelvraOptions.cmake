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
