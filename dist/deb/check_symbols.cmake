# cmake -DLIBRARY=<libzevdoor.so.X.Y.Z> -DSYMBOLS=<zevdoor.symbols> -DPACKAGE=<name>
#       -DVERSION=<version> -DWORK=<dir> [-DREQUIRED=ON] -P check_symbols.cmake
# The shared library exports exactly the symbols its symbols file lists:
# dpkg-gensymbols -c4 fails on a symbol gone as on one that appeared. The
# check runs as for a later version than the project's, so that a symbol
# of this very version that disappeared counts as gone (dpkg-gensymbols
# forgives that for the version being made). Without dpkg-gensymbols the
# check is skipped, unless REQUIRED.
find_program(GENSYMBOLS dpkg-gensymbols)
if(NOT GENSYMBOLS)
  if(REQUIRED)
    message(FATAL_ERROR "checking the symbols file needs dpkg-gensymbols (dpkg-dev)")
  endif()
  message(STATUS "skipped: dpkg-gensymbols is not installed")
  return()
endif()
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${GENSYMBOLS} -c4 -v${VERSION}+check -p${PACKAGE} -e${LIBRARY}
                        -I${SYMBOLS} -O${WORK}/symbols
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE diff
                ERROR_VARIABLE diff)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} does not export what ${SYMBOLS} lists:\n${diff}")
endif()
