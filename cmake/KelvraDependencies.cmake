# Third-party libraries, all from Debian.

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE is built against the system codecs instead of the bundled copies.
pkg_check_modules(KELVRA_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

# FFTW runs the spectrum engine's transform (engines/RealFft).
pkg_check_modules(KELVRA_FFTW REQUIRED IMPORTED_TARGET fftw3f)

if(KELVRA_BUILD_TESTS)
    find_package(GTest REQUIRED)
    pkg_check_modules(KELVRA_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
    # lilv, the reference LV2 host library, loads the LV2 build in its tests.
    pkg_check_modules(KELVRA_LILV REQUIRED IMPORTED_TARGET lilv-0)
endif()

if(KELVRA_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
