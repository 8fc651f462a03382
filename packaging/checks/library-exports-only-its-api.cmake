# Checks that LIBRARY exports exactly the symbols that the Debian symbols
# file SYMBOLS lists (scripts/update-library-abi.sh writes it): the
# interface, nothing of the core and no std:: template compiled into it.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listed
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${listed}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] +" "" name "${line}")
  string(REPLACE "@@" "@" name "${name}")
  if(NOT name MATCHES "@")
    if(line MATCHES "^[0-9a-f]* +A ")
      set(name "${name}@${name}")  # a version's own symbol, as symbols files name it
    else()
      set(name "${name}@Base")  # an unversioned one
    endif()
  endif()
  list(APPEND exported "${name}")
endforeach()
file(STRINGS ${SYMBOLS} entries REGEX "^ ")
set(expected)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^ ([^ ]+) .*" "\\1" name "${entry}")
  list(APPEND expected "${name}")
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "the library's exports differ from ${SYMBOLS}\n"
    "exported, not listed: ${extra}\nlisted, not exported: ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${count} symbols, as listed")
