# What a release holds. Each Windows tree installs its own binaries (bin/x86
# from i686, bin/x64 from x86_64), stripped, with their DWARF in separate
# debug files that the binaries name by .gnu_debuglink (symbols/x86,
# symbols/x64). The i686 tree, the product's, also installs the header, the
# import libraries, the .def and the documents, and holds the CPack zip that
# combines both trees:
#   cpack --config build/i686/CPackConfig.cmake -B OUTDIR   (tools/package.sh)
# With ZV_SIGN_CERT and ZV_SIGN_KEY in the environment, CPack signs every .dll
# and .exe of the package before zipping it (cmake/sign_staged.cmake).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(ZV_ARCH_DIR x64)
else()
    set(ZV_ARCH_DIR x86)
endif()
# `cmake --install` and CPack install what tools/build.sh built; they never
# build (CPack runs inside a test).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(ZV_SHIP_DIR ${CMAKE_BINARY_DIR}/ship)

# zv_ship(<target> <file name>): ship/bin/<file> stripped, naming
# ship/symbols/<file>.debug by .gnu_debuglink, both made whenever the target
# is rebuilt, and installed.
function(zv_ship target file)
    set(binary ${ZV_SHIP_DIR}/bin/${file})
    set(symbols ${ZV_SHIP_DIR}/symbols/${file}.debug)
    add_custom_command(OUTPUT ${binary} ${symbols}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_SHIP_DIR}/bin ${ZV_SHIP_DIR}/symbols
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${symbols}
        COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}> ${binary}
        COMMAND ${CMAKE_COMMAND} -E chdir ${ZV_SHIP_DIR}/symbols
                ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${binary}
        DEPENDS ${target}
        COMMENT "Stripping ${file}, its DWARF into ${file}.debug"
        VERBATIM)
    add_custom_target(zv_ship_${target} ALL DEPENDS ${binary} ${symbols})
    install(FILES ${binary} DESTINATION bin/${ZV_ARCH_DIR})
    install(FILES ${symbols} DESTINATION symbols/${ZV_ARCH_DIR})
endfunction()

zv_ship(ZVDLL ZVDLL.dll)
zv_ship(ZVSoap ZVSoap.dll)
zv_ship(zvhost zvhost.exe)
install(FILES ${ZV_SOURCE_DIR}/wsdl/ZidoVoredu.WSDL DESTINATION bin/${ZV_ARCH_DIR})

if(ZV_ARCH_DIR STREQUAL "x86")
    # MSVC's import library, by lld-link from a .def alone: each decorated
    # name is imported by name as it stands (_ZVDLL_GetUpdateVersion@4).
    find_program(ZV_LLD_LINK lld-link REQUIRED)
    set(ZV_MSVC_IMPORT_LIB ${ZV_SHIP_DIR}/lib/ZVDLL.lib)
    add_custom_command(OUTPUT ${ZV_MSVC_IMPORT_LIB}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_SHIP_DIR}/lib
        COMMAND ${ZV_LLD_LINK} /nologo /machine:x86 /def:${ZV_SOURCE_DIR}/module/zvdll-msvc.def
                /out:${ZV_SHIP_DIR}/lib/ZVDLL.dll
        DEPENDS ${ZV_SOURCE_DIR}/module/zvdll-msvc.def
        VERBATIM)
    add_custom_target(zv_msvc_import_lib ALL DEPENDS ${ZV_MSVC_IMPORT_LIB})
    add_dependencies(zv_msvc_import_lib zvdll_import_lib)

    install(FILES ${ZV_SOURCE_DIR}/include/zvdll.h DESTINATION include)
    install(FILES ${ZV_MSVC_IMPORT_LIB} DESTINATION lib/x86)
    install(FILES ${CMAKE_BINARY_DIR}/module/libZVDLL-host.a DESTINATION lib/x86 RENAME libZVDLL.dll.a)
    install(FILES ${ZV_SOURCE_DIR}/module/zvdll-msvc.def DESTINATION lib/x86 RENAME ZVDLL.def)
    install(FILES ${ZV_SOURCE_DIR}/docs/package-README.md DESTINATION . RENAME README.md)
    install(FILES ${ZV_SOURCE_DIR}/LICENSE ${ZV_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
    install(FILES ${ZV_SOURCE_DIR}/docs/integrating.md DESTINATION docs)
    install(FILES ${ZV_SOURCE_DIR}/docs/samples/ZvdllNative.cs DESTINATION docs/samples)

    # The package: this tree and the x86_64 one, in one zip.
    set(ZV_X64_BINARY_DIR ${CMAKE_BINARY_DIR}/../x86_64 CACHE PATH "The x86_64 tree the package takes bin/x64 from")
    get_filename_component(ZV_X64_BINARY_DIR ${ZV_X64_BINARY_DIR} ABSOLUTE)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME ZVDLL)
    set(CPACK_PACKAGE_VENDOR "ZVDLL developers")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_FILE_NAME ZVDLL-${PROJECT_VERSION}-windows)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CMAKE_BINARY_DIR};ZVDLL;ALL;/;${ZV_X64_BINARY_DIR};ZVDLL;ALL;/")
    set(CPACK_PRE_BUILD_SCRIPTS ${ZV_SOURCE_DIR}/cmake/sign_staged.cmake)
    include(CPack)
endif()
