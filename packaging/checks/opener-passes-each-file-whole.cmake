# Runs the desktop's launcher with a stand-in varnock that records its
# arguments: each file must arrive as one DELTA preset, spaces and all.
#   cmake -DOPENER=.../varnock-open -DWORK_DIR=... -P opener-passes-each-file-whole.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/bin")
# One line per start, each argument in brackets; a file named "broken.dlt" fails with 3.
file(WRITE "${WORK_DIR}/bin/varnock" [=[#!/bin/sh
line="start"
for argument in "$@"; do line="$line [$argument]"; done
echo "$line" >>"$VARNOCK_LOG"
[ "$1" != DELTA=broken.dlt ] || exit 3
]=])
file(CHMOD "${WORK_DIR}/bin/varnock" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures "")
# run(STATUS EXPECTED-LINES ARGUMENT...): the starts, in any order, and the status.
function(run status expected)
  set(log "${WORK_DIR}/starts.log")
  file(WRITE "${log}" "")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}" "VARNOCK_LOG=${log}"
            sh "${OPENER}" ${ARGN}
    RESULT_VARIABLE got_status)
  file(STRINGS "${log}" starts)
  list(SORT starts)
  if(NOT "${starts}" STREQUAL "${expected}" OR NOT got_status STREQUAL status)
    set(failures "${failures}\n  varnock-open ${ARGN}: started '${starts}' (status ${got_status}),"
                 " expected '${expected}' (status ${status})" PARENT_SCOPE)
  endif()
endfunction()

run(0 "start")
run(0 "start [DELTA=/home/a user/walk in the park.dlt]" "/home/a user/walk in the park.dlt")
run(0 "start [DELTA=  two  spaces ]" "  two  spaces ")
run(0 "start [DELTA=-h]" "-h")
run(0 "start [DELTA=PICTURE=x.dlt]" "PICTURE=x.dlt")
run(0 "start [DELTA=a b.dlt];start [DELTA=c.DLT]" "a b.dlt" "c.DLT")
run(3 "start [DELTA=broken.dlt]" "broken.dlt")
run(3 "start [DELTA=broken.dlt];start [DELTA=ok.dlt]" "broken.dlt" "ok.dlt")
if(failures)
  message(FATAL_ERROR "the launcher changed what it was given:${failures}")
endif()
