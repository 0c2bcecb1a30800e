# Installation and the Debian package: the program in bin/, the libraries it loads at run time in
# lib/quillset/, where the program looks for them (../lib/quillset from its own folder).
#
#   cmake --install build/release --prefix /usr/local
#   (cd build/release && cpack -G DEB)

set(QUILLSET_INSTALL_LIBRARY_DIR lib/quillset)

# Called once at the end of the top folder, when all targets exist.
function(quillset_install_rules)
  get_property(modules GLOBAL PROPERTY QUILLSET_RUNTIME_MODULES)
  install(TARGETS quillset RUNTIME DESTINATION bin)
  install(TARGETS ${modules} LIBRARY DESTINATION ${QUILLSET_INSTALL_LIBRARY_DIR})
  if(QUILLSET_TESTS)
    # The installed program, started from another folder (and through a link), finds its
    # libraries: all 45 templates, the AC-3 ones among them.
    add_test(NAME InstalledProgramFindsItsLibraries
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                     -DPREFIX=${CMAKE_BINARY_DIR}/install-test -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstall.cmake)
    set_tests_properties(InstalledProgramFindsItsLibraries PROPERTIES LABELS unit)
  endif()
endfunction()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillset)
set(CPACK_PACKAGE_VENDOR "Quillset")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG encoder for DVD, Super Video-CD and Video-CD productions")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillset developers <quillset@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
