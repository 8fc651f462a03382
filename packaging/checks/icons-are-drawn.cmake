# Fails when the committed icons are not what varnock-make-icon draws now.
#   cmake -DMAKE_ICON=... -DSOURCE_DIR=... -DWORK_DIR=... -P icons-are-drawn.cmake
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${MAKE_ICON}" "${WORK_DIR}/varnock.ico" "${WORK_DIR}/varnock.xpm"
                COMMAND_ERROR_IS_FATAL ANY)
foreach(name varnock.ico varnock.xpm)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                  "${WORK_DIR}/${name}" "${SOURCE_DIR}/app/resources/${name}" RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "app/resources/${name} is not what varnock-make-icon draws: "
                        "run it to make the file again")
  endif()
endforeach()
