# orv_use_simulator(<test>...): these tests run with the simulator beside them and find its
# control port through ORVSIM_PORT_FILE (a Windows path of the same file under Wine). The first
# call in a build tree adds the fixture that starts one simulator before the tests that need it
# and stops it after them. Call it in the folder that added the tests.
set(ORV_SIMULATOR_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/orvsim.py)

function(orv_use_simulator)
    set(port_file ${CMAKE_BINARY_DIR}/orvsim.port)
    get_property(fixture_added GLOBAL PROPERTY ORV_SIMULATOR_FIXTURE)
    if(NOT fixture_added)
        find_program(ORV_PYTHON3 python3 HINTS /usr/bin REQUIRED NO_CMAKE_FIND_ROOT_PATH)
        add_test(NAME orvsim_start
                 COMMAND ${ORV_PYTHON3} ${ORV_SIMULATOR_SCRIPT} start --port-file ${port_file})
        add_test(NAME orvsim_stop
                 COMMAND ${ORV_PYTHON3} ${ORV_SIMULATOR_SCRIPT} stop --port-file ${port_file})
        set_tests_properties(orvsim_start PROPERTIES FIXTURES_SETUP orvsim TIMEOUT 30)
        set_tests_properties(orvsim_stop PROPERTIES FIXTURES_CLEANUP orvsim TIMEOUT 30)
        set_property(GLOBAL PROPERTY ORV_SIMULATOR_FIXTURE 1)
    endif()
    if(WIN32)
        string(REPLACE "/" "\\" windows_path "${port_file}")
        set(port_file "Z:${windows_path}")
    endif()
    foreach(test ${ARGN})
        set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED orvsim)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ORVSIM_PORT_FILE=${port_file}")
    endforeach()
endfunction()
