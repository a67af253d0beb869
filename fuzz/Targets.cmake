# The fuzz targets' functions in one library, linked by the libFuzzer programs (fuzz/) and by
# the corpus replay test (tests/fuzz/) alike.
if(NOT TARGET orv_fuzz_targets)
    file(GLOB orv_fuzz_target_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/targets/*.cpp)
    add_library(orv_fuzz_targets STATIC ${orv_fuzz_target_sources})
    orv_warnings(orv_fuzz_targets)
    target_include_directories(orv_fuzz_targets PUBLIC ${CMAKE_CURRENT_LIST_DIR}/targets)
    target_link_libraries(orv_fuzz_targets PUBLIC quro_poll quro_protocol quro_xml quro_http quro_time quro_file
                                                  quro_util orvsock_service avren_store orv_platform)
    # Folder-tree removal for the scratch folder, where the platform keeps its test-only calls.
    if(TARGET orv_platform_testing)
        target_link_libraries(orv_fuzz_targets PUBLIC orv_platform_testing)
    endif()
endif()
