# Runs at install time (see packaging.cmake): writes the desktop entry for
# the prefix being installed to and installs it.
if(IS_ABSOLUTE "${VAMRO_ENTRY_BINDIR}")
  set(program "${VAMRO_ENTRY_BINDIR}/vamro-verdanello")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${VAMRO_ENTRY_BINDIR}/vamro-verdanello")
endif()
if(NOT IS_ABSOLUTE "${program}")
  message(FATAL_ERROR "the install prefix must be an absolute path, not ${CMAKE_INSTALL_PREFIX}")
endif()
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "a desktop entry cannot name a program path with a line break or a tab")
endif()

# TryExec is a plain string value; its one escape is the backslash.
string(REPLACE "\\" "\\\\" VAMRO_ENTRY_TRYEXEC "${program}")

# Exec: a path with a reserved character is put in double quotes, with ", `,
# $ and \ backslash-escaped inside; then, as for any string value, each
# backslash is escaped once more. A literal % is written %%.
string(REPLACE "%" "%%" exec "${program}")
if(exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
endif()
set(VAMRO_ENTRY_EXEC "${exec}")

# One file per prefix: installs to two prefixes may run side by side.
string(SHA1 key "${program}")
set(written "${VAMRO_ENTRY_WORK_DIR}/${key}/${VAMRO_ENTRY_NAME}")
configure_file("${VAMRO_ENTRY_TEMPLATE}" "${written}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VAMRO_ENTRY_DATADIR}/applications" TYPE FILE FILES "${written}")
