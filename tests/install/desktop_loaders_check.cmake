# The installed desktop loaders of ${prefix} read ${sample}: the gdk-pixbuf
# loader through a cache naming it and the thumbnailer, each Qt plugin whose
# Python binding is there.  Included with prefix, sample, WORK and
# QUERY_LOADERS set, and run() from run_step.cmake.
# gdk-pixbuf: a cache naming the installed loader, then the thumbnailer.
file(GLOB loader ${prefix}/lib/gdk-pixbuf-2.0/*/loaders/libpixbufloader-xwd.so)
run(${QUERY_LOADERS} ${loader})
file(WRITE ${WORK}/loaders.cache "${out}")
set(ENV{GDK_PIXBUF_MODULE_FILE} ${WORK}/loaders.cache)
run(gdk-pixbuf-thumbnailer -s 64 ${sample} ${WORK}/thumbnail.png)
file(READ ${WORK}/thumbnail.png signature LIMIT 4 HEX)
if(NOT signature STREQUAL "89504e47")
  message(FATAL_ERROR "the installed loader made no PNG thumbnail")
endif()

# Qt: each installed plugin whose Python binding is there.
foreach(version 5 6)
  file(GLOB plugin ${prefix}/lib/qt${version}/plugins/imageformats/*.so)
  execute_process(COMMAND /usr/bin/python3 -c "import PyQt${version}.QtGui"
                  RESULT_VARIABLE has_binding OUTPUT_QUIET ERROR_QUIET)
  if(NOT plugin OR NOT has_binding EQUAL 0)
    message(STATUS "Qt ${version}: plugin or python3-pyqt${version} missing, not checked")
    continue()
  endif()
  set(ENV{QT_PLUGIN_PATH} ${prefix}/lib/qt${version}/plugins)
  set(ENV{QT_QPA_PLATFORM} offscreen)
  run(/usr/bin/python3 -c
      "from PyQt${version}.QtGui import QImage\ni = QImage('${sample}')\nprint(i.width(), i.height())")
  if(NOT out MATCHES "^320 200")
    message(FATAL_ERROR "the installed Qt ${version} plugin read: ${out}")
  endif()
endforeach()
