# Command-line tools. Each subfolder of tools/ with a CMakeLists.txt is one tool.

file(GLOB kelvra_tool_dirs LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/tools/*")
foreach(dir IN LISTS kelvra_tool_dirs)
    if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt")
        add_subdirectory("${dir}")
    endif()
endforeach()
