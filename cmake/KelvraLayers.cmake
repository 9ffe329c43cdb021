# The include layers (cmake/CheckLayers.cmake) are checked before the core library compiles, so a
# breach fails the build at once; the check takes milliseconds and runs on every build.
add_custom_target(kelvra_layer_check ALL
    COMMAND "${CMAKE_COMMAND}" "-DKELVRA_ROOT=${PROJECT_SOURCE_DIR}" -P "${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake"
    COMMENT "Checking the include layers"
    VERBATIM)

add_dependencies(kelvra_core kelvra_layer_check)
