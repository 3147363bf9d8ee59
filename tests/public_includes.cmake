# cmake -DSOURCE_DIR=<tree> [-DPUBLIC_DIR=<dir>] [-DFILES=<file;...>]
#       -P tests/public_includes.cmake
# A door is built on the kit's public face alone: every #include of a file
# in app/, examples/ or include/zevdoor/ names a public header
# (<zevdoor/NAME.h>, one of include/zevdoor), a header of the standard
# library (<name>, no extension and no directory), or, in quotes, a file of
# the door's own (app/... for app; the example's own directory for an
# example; nothing for the public headers). An example may also include
# the system's POSIX headers (<name.h>, <sys/name.h>) for files of its
# own. FILES checks those files instead of the tree's; PUBLIC_DIR
# (include/zevdoor of the tree) has the public headers. Each include that breaks the rule is listed; any
# one fails the check.
if(NOT PUBLIC_DIR)
  set(PUBLIC_DIR ${SOURCE_DIR}/include/zevdoor)
endif()
file(GLOB public RELATIVE ${PUBLIC_DIR} ${PUBLIC_DIR}/*.h ${PUBLIC_DIR}/*.h.in)
list(TRANSFORM public REPLACE "\\.in$" "")
if(NOT FILES)
  file(GLOB_RECURSE FILES ${SOURCE_DIR}/app/* ${SOURCE_DIR}/examples/* ${SOURCE_DIR}/include/zevdoor/*)
endif()
set(refused "")
foreach(path ${FILES})
  if(NOT path MATCHES "\\.(c|cc|cpp|cxx|h|hh|hpp|in)$")
    continue()
  endif()
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${path})
  get_filename_component(own_dir ${path} DIRECTORY)
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    set(ok FALSE)
    if(line MATCHES "<zevdoor/([^>]+)>")
      list(FIND public ${CMAKE_MATCH_1} found)
      if(found GREATER -1)
        set(ok TRUE)
      endif()
    elseif(line MATCHES "<([a-z_0-9]+)>")
      set(ok TRUE)
    elseif(shown MATCHES "^examples/" AND line MATCHES "<(sys/)?[a-z_0-9]+\\.h>")
      # An example may call POSIX for files of its own (zevwall's wall).
      set(ok TRUE)
    elseif(line MATCHES "\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      if(shown MATCHES "^app/")
        if(name MATCHES "^app/[^/]+$" AND EXISTS ${SOURCE_DIR}/${name})
          set(ok TRUE)
        endif()
      elseif(shown MATCHES "^examples/")
        if(NOT name MATCHES "\\.\\." AND EXISTS ${own_dir}/${name})
          set(ok TRUE)
        endif()
      endif()
    endif()
    if(NOT ok)
      string(STRIP "${line}" line)
      string(APPEND refused "\n  ${shown}: ${line}")
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "a door includes what is not the kit's public face:${refused}")
endif()
