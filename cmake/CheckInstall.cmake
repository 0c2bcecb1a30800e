# Installs the build folder BUILD_DIR into PREFIX and runs the installed program from another
# folder, directly and through a symbolic link: it must list all 45 templates.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
foreach(library AC3SUBE Mosrik3 Mosrik4 Velnor2D Velnor3D)
  if(NOT EXISTS ${PREFIX}/lib/quillset/${library}.so)
    message(FATAL_ERROR "${library}.so is not installed in ${PREFIX}/lib/quillset")
  endif()
endforeach()
file(MAKE_DIRECTORY ${PREFIX}/elsewhere)
file(CREATE_LINK ${PREFIX}/bin/quillset ${PREFIX}/elsewhere/quillset SYMBOLIC)
foreach(program ${PREFIX}/bin/quillset ${PREFIX}/elsewhere/quillset)
  execute_process(COMMAND ${program} templates WORKING_DIRECTORY ${PREFIX}/elsewhere
                  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT listing MATCHES "^45 templates")
    string(SUBSTRING "${listing}" 0 200 head)
    message(FATAL_ERROR "${program} templates: ${result}\n${head}\n${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
