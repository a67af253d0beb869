# What `cmake --install` gives an integrator: the module, the header and, on Windows, the PDB,
# the .def and import libraries for MinGW (libOrvSock.dll.a) and for MSVC (OrvSock.lib); on
# both a CMake package (OrvSock::OrvSock), on Linux a pkg-config file too. The environment library's stand-in
# is a component of its own (AvrenApi), never installed by default, and so is the stripped
# module's debug file (debug).
include(CMakePackageConfigHelpers)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/OrvSock.h DESTINATION include COMPONENT OrvSock)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT OrvSock)
file(GLOB integrator_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${integrator_docs} DESTINATION docs COMPONENT OrvSock)
# What the guide links to, at the same places relative to it as in the source tree: its
# pictures, the sample hosts' sources and the server simulator with the sample hosts' test.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION docs COMPONENT OrvSock FILES_MATCHING PATTERN "*.png")
foreach(sample win32-host linux-host)
    install(FILES ${PROJECT_SOURCE_DIR}/samples/${sample}/main.c ${PROJECT_SOURCE_DIR}/samples/${sample}/CMakeLists.txt
            DESTINATION samples/${sample} COMPONENT OrvSock)
endforeach()
set(simulator ${PROJECT_SOURCE_DIR}/tools/simulator)
file(GLOB simlib CONFIGURE_DEPENDS ${simulator}/simlib/*.py)
install(FILES ${simulator}/orvsim.py DESTINATION tools/simulator COMPONENT OrvSock)
install(FILES ${simlib} DESTINATION tools/simulator/simlib COMPONENT OrvSock)
install(FILES ${simulator}/examples/demo.jsonl DESTINATION tools/simulator/examples COMPONENT OrvSock)
install(FILES ${PROJECT_SOURCE_DIR}/tests/samples/host_test.py DESTINATION tests/samples COMPONENT OrvSock)
# The debug information of a stripped module, for reading a customer's crash: not shipped.
if(ORV_STRIP)
    install(FILES $<TARGET_FILE:OrvSock>.debug DESTINATION debug COMPONENT debug EXCLUDE_FROM_ALL)
endif()

if(WIN32)
    install(TARGETS OrvSock EXPORT OrvSockTargets RUNTIME DESTINATION bin COMPONENT OrvSock
            ARCHIVE DESTINATION lib COMPONENT OrvSock)
    # The DLL's PDB, where debuggers look first: beside the DLL.
    install(FILES ${ORV_BIN_DIR}/OrvSock.pdb DESTINATION bin COMPONENT OrvSock)
    # MSVC-style linkers link against a .lib in their own import format: short import members
    # (as the Windows SDK's libraries have), made from the .def as the DLL's exports are, with
    # cdecl's leading underscore on i386 in the symbol and without it in the imported name.
    # llvm-dlltool makes those; GNU dlltool's members are objects without the safe-exception-
    # handler mark, which a linker with /SAFESEH (given to MSVC's link; lld-link's default on
    # x86) refuses.
    find_program(ORV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/OrvSock.lib
                       COMMAND ${ORV_LLVM_DLLTOOL} -m i386 -D OrvSock.dll -d ${CMAKE_CURRENT_SOURCE_DIR}/OrvSock.def
                               -l ${CMAKE_CURRENT_BINARY_DIR}/OrvSock.lib
                       DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/OrvSock.def VERBATIM)
    add_custom_target(OrvSock_msvc_import ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/OrvSock.lib)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvSock.lib ${CMAKE_CURRENT_SOURCE_DIR}/OrvSock.def DESTINATION lib
            COMPONENT OrvSock)
    install(TARGETS AvrenApi RUNTIME DESTINATION bin COMPONENT AvrenApi EXCLUDE_FROM_ALL)
else()
    install(TARGETS OrvSock EXPORT OrvSockTargets LIBRARY DESTINATION lib COMPONENT OrvSock)
    install(TARGETS AvrenApi LIBRARY DESTINATION lib COMPONENT AvrenApi EXCLUDE_FROM_ALL)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/install/orvsock.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orvsock.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvsock.pc DESTINATION lib/pkgconfig COMPONENT OrvSock)
endif()

# The CMake package of both: OrvSock::OrvSock exported from the build (the module, its import
# library on Windows, the header's folder), a config file that adds the module's path and the
# MSVC import library, and the version file (which also refuses a host of another pointer
# size: the DLL is 32-bit).
install(EXPORT OrvSockTargets NAMESPACE OrvSock:: DESTINATION lib/cmake/OrvSock COMPONENT OrvSock)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/install/OrvSockConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/OrvSockConfig.cmake INSTALL_DESTINATION lib/cmake/OrvSock
                              NO_CHECK_REQUIRED_COMPONENTS_MACRO)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvSockConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvSockConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/OrvSockConfigVersion.cmake
        DESTINATION lib/cmake/OrvSock COMPONENT OrvSock)
