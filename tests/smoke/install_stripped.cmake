# cmake -DBUILD=DIR -DPREFIX=DIR -P install_stripped.cmake: installs BUILD into PREFIX as a user
# would (`cmake --install`, no flags) and fails unless the installed velmora carries no symbol
# table and no debug information.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
execute_process(COMMAND readelf -S --wide ${PREFIX}/bin/velmora OUTPUT_VARIABLE sections RESULT_VARIABLE read)
file(REMOVE_RECURSE ${PREFIX})
if(NOT read EQUAL 0)
  message(FATAL_ERROR "readelf cannot read the installed velmora")
endif()
foreach(section .symtab .debug_info .debug_line)
  string(FIND "${sections}" " ${section} " at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the installed velmora still has ${section}")
  endif()
endforeach()
