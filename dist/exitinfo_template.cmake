# cmake -DZEVBOARD=<zevboard> -DOUT=<file> -P exitinfo_template.cmake:
# the drop file that zevlc-node copies for every telnet caller
# (/etc/zevlc/EXITINFO.BBS, named by the pool's template line): the
# sample board's, for a guest with a guest's security and time.
set(board ${OUT}.board)
file(REMOVE_RECURSE ${board})
function(zevboard)
  execute_process(COMMAND ${ZEVBOARD} ${ARGN} RESULT_VARIABLE code OUTPUT_QUIET
                  ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "zevboard ${ARGN}: ${error}")
  endif()
endfunction()
zevboard(new ${board})
execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${board}/node1/EXITINFO.BBS ${OUT}.new
                COMMAND_ERROR_IS_FATAL ANY)
zevboard(set ${OUT}.new UserName "Telnet Guest")
zevboard(set ${OUT}.new Handle Guest)
zevboard(set ${OUT}.new Security 10)
zevboard(set ${OUT}.new TimeLimit 30)
file(RENAME ${OUT}.new ${OUT})
file(REMOVE_RECURSE ${board})
