# orv_nlohmann_json: Debian's header-only nlohmann-json (nlohmann-json3-dev), which the tests'
# simulator client reads and writes its JSON with. Cross builds must not search the build
# machine's /usr/include, so the target's include folder holds only a link to its headers.
if(NOT TARGET orv_nlohmann_json)
    find_path(ORV_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(orv_nlohmann_dir ${CMAKE_BINARY_DIR}/nlohmann-include)
    file(MAKE_DIRECTORY ${orv_nlohmann_dir})
    file(CREATE_LINK ${ORV_NLOHMANN_INCLUDE}/nlohmann ${orv_nlohmann_dir}/nlohmann SYMBOLIC)
    add_library(orv_nlohmann_json INTERFACE)
    target_include_directories(orv_nlohmann_json SYSTEM INTERFACE ${orv_nlohmann_dir})
endif()
