# Runs at install time: writes the desktop entry with the program's path under the prefix given then
# (`cmake --install build --prefix DIR` names DIR). Set before: PICTOKEY_ENTRY_TEMPLATE, PICTOKEY_ENTRY_OUTPUT,
# PICTOKEY_ENTRY_BINDIR, PICTOKEY_ICON_NAME.
set(PICTOKEY_TRY_EXEC "${CMAKE_INSTALL_PREFIX}/${PICTOKEY_ENTRY_BINDIR}/pictokey")
# An Exec argument with a reserved character goes in double quotes, with " ` $ \ escaped; a desktop entry's
# string value then doubles every backslash.
set(PICTOKEY_EXEC "${PICTOKEY_TRY_EXEC}")
if(PICTOKEY_EXEC MATCHES "[ \t\"'\\\\><~|&;$*?#()`%]")
  string(REPLACE "\\" "\\\\" PICTOKEY_EXEC "${PICTOKEY_EXEC}")
  string(REPLACE "\"" "\\\"" PICTOKEY_EXEC "${PICTOKEY_EXEC}")
  string(REPLACE "`" "\\`" PICTOKEY_EXEC "${PICTOKEY_EXEC}")
  string(REPLACE "$" "\\$" PICTOKEY_EXEC "${PICTOKEY_EXEC}")
  string(REPLACE "%" "%%" PICTOKEY_EXEC "${PICTOKEY_EXEC}")
  set(PICTOKEY_EXEC "\"${PICTOKEY_EXEC}\"")
  string(REPLACE "\\" "\\\\" PICTOKEY_EXEC "${PICTOKEY_EXEC}")
endif()
string(REPLACE "\\" "\\\\" PICTOKEY_TRY_EXEC "${PICTOKEY_TRY_EXEC}")
if(PICTOKEY_TRY_EXEC MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break: no desktop entry can name the program there")
endif()
configure_file("${PICTOKEY_ENTRY_TEMPLATE}" "${PICTOKEY_ENTRY_OUTPUT}" @ONLY)
