# What the gdk-pixbuf tests run with, made in WORK_DIR: a loaders cache
# naming the build's loader (as gdk-pixbuf-query-loaders writes Debian's),
# a MIME database that knows the file type (gdk-pixbuf picks loaders by
# it), and the delta files of make_plugin_files.
# PRELOAD: the sanitizer runtimes a sanitized loader needs in an unsanitized program.
set(run)
if(PRELOAD)
  set(run ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/share/mime/packages ${WORK_DIR}/files)
execute_process(COMMAND ${run} ${QUERY_LOADERS} ${LOADER} OUTPUT_FILE ${WORK_DIR}/loaders.cache
  RESULT_VARIABLE status)
file(READ ${WORK_DIR}/loaders.cache cache)
if(NOT status EQUAL 0 OR NOT cache MATCHES "\"dlt\"")
  message(FATAL_ERROR "gdk-pixbuf-query-loaders did not take the loader: ${cache}")
endif()
file(COPY_FILE ${MIME_XML} ${WORK_DIR}/share/mime/packages/varnock.xml)
execute_process(COMMAND update-mime-database ${WORK_DIR}/share/mime RESULT_VARIABLE status
  OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "update-mime-database failed")
endif()
execute_process(COMMAND ${MAKE_FILES} ${SAMPLE} ${WORK_DIR}/files RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_plugin_files failed")
endif()
