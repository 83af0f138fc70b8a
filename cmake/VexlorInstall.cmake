# What `cmake --install build --prefix P` puts where:
#   P/include/vexlor/           the public C header and the C++ wrapper
#   P/lib/libvexlor.so*, .a     the library, shared (soname libvexlor.so.1) and static
#   P/lib/pkgconfig/vexlor.pc   for pkg-config
#   P/lib/cmake/Vexlor/         VexlorConfig.cmake, its version file, Vexlor::vexlor targets
#   P/lib/vexlor/Vexlor.so      the control module, found by the installed vexlor beside it
#   P/bin/vexlor                the command-line tool; Vexlor_Sample and its help text when built
#   P/share/man/man1/vexlor.1   the tool's manual page
#   P/share/bash-completion/completions/vexlor   its bash completion
# Every file finds the others by relative paths, so the tree may be moved or installed under
# DESTDIR as it stands.
include(CMakePackageConfigHelpers)

set(VEXLOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vexlor)
set(VEXLOR_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/vexlor)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vexlor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

set_target_properties(vexlor_static PROPERTIES EXPORT_NAME vexlor_static)
install(TARGETS vexlor_shared vexlor_static EXPORT VexlorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VexlorTargets NAMESPACE Vexlor:: DESTINATION ${VEXLOR_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VexlorConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VexlorConfig.cmake INSTALL_DESTINATION ${VEXLOR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexlorConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VexlorConfig.cmake ${PROJECT_BINARY_DIR}/VexlorConfigVersion.cmake
        DESTINATION ${VEXLOR_CMAKE_DIR})

# The .pc file names its prefix relative to its own folder.
file(RELATIVE_PATH VEXLOR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VEXLOR_PC_TO_PREFIX "${VEXLOR_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vexlor.pc.in ${PROJECT_BINARY_DIR}/vexlor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexlor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET Vexlor)
  install(TARGETS Vexlor LIBRARY DESTINATION ${VEXLOR_MODULE_DIR})
endif()
if(TARGET vexlor)
  # The program links no library of ours (it carries libvexlor's archive), so it needs no run path.
  install(TARGETS vexlor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET Vexlor_Sample)
  install(TARGETS Vexlor_Sample RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/sample/Vexlor_Sample.txt DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/vexlor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cli/vexlor.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vexlor)
