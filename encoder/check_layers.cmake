# Checks the include lines of the encoding core against the directions of its folders.
#   cmake -DLAYERS=<build>/encoder/encoder_layers.cmake -DROOT=<source tree> -P check_layers.cmake
# LAYERS sets QS_ENCODER_FOLDERS and, per folder, QS_ENCODER_USES_<folder> (the encoder folders it
# builds on) and QS_ENCODER_INCLUDES_<folder> (the outside folders whose headers it may include).
# A source of encoder/<folder> (tests excepted) may include headers of its own folder, of every
# folder it builds on directly or through others, and of their outside folders. Fails listing each
# include line that breaks the rule.

cmake_minimum_required(VERSION 3.25)
include(${LAYERS})

# The folders reachable from `folder` (itself included), into `out`.
function(reachable folder out)
  set(seen ${folder})
  set(queue ${folder})
  while(queue)
    list(POP_FRONT queue current)
    foreach(next IN LISTS QS_ENCODER_USES_${current})
      if(NOT next IN_LIST seen)
        list(APPEND seen ${next})
        list(APPEND queue ${next})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(violations)
foreach(folder IN LISTS QS_ENCODER_FOLDERS)
  reachable(${folder} folders)
  set(allowed)
  foreach(reached IN LISTS folders)
    list(APPEND allowed encoder/${reached} ${QS_ENCODER_INCLUDES_${reached}})
  endforeach()
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/encoder/${folder}/*.cpp ${ROOT}/encoder/${folder}/*.h)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  foreach(source IN LISTS sources)
    file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        continue() # beside the including file
      endif()
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(FIND "${header}" "${prefix}/" at)
        if(at EQUAL 0)
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        list(JOIN allowed " " may)
        list(APPEND violations "${source}: \"${header}\" (encoder/${folder} may include: ${may})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the folders' directions:\n  ${text}")
endif()
list(LENGTH QS_ENCODER_FOLDERS count)
message(STATUS "Include directions of ${count} encoder folders respected")
