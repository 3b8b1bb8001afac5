# Installs the build into a scratch prefix, then builds and runs a consumer
# through find_package(kuvet) and checks the pkg-config file.
# Inputs: BUILD_DIR, SOURCE_DIR, WORK, C_FLAGS, QUERY_LOADERS (may be empty).
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/kuvet/filter.h include/kuvet/types.h lib/libkuvet.so
             lib/cmake/kuvet/kuvetConfig.cmake lib/pkgconfig/kuvet.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The desktop loaders, when they were built, with the desktop's files.
if(EXISTS ${BUILD_DIR}/lib/libpixbufloader-xwd.so)
  file(GLOB loader ${prefix}/lib/gdk-pixbuf-2.0/*/loaders/libpixbufloader-xwd.so)
  if(NOT loader)
    message(FATAL_ERROR "not installed: the gdk-pixbuf loader")
  endif()
  foreach(file share/thumbnailers/kuvet-xwd.thumbnailer share/mime/packages/kuvet-xwd.xml)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endif()
# Installed under another prefix than the configured one, the loaders find
# the library from their own real place (as kuvet and pkg-config do).
if(QUERY_LOADERS AND EXISTS ${BUILD_DIR}/lib/libpixbufloader-xwd.so)
  set(sample ${SOURCE_DIR}/samples/screen.xwd)
  include(${CMAKE_CURRENT_LIST_DIR}/desktop_loaders_check.cmake)
endif()
foreach(plugin qt5/plugins/imageformats/libkuvetxwd.so qt6/plugins/imageformats/libkuvetxwd-qt6.so)
  get_filename_component(name ${plugin} NAME)
  if(EXISTS ${BUILD_DIR}/lib/${name} AND NOT EXISTS ${prefix}/lib/${plugin})
    message(FATAL_ERROR "not installed: ${plugin}")
  endif()
endforeach()

# The installed host finds the installed filter in ../lib beside it.
if(EXISTS ${BUILD_DIR}/bin/kuvet)
  foreach(file bin/kuvet share/man/man1/kuvet.1)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  run(${prefix}/bin/kuvet --version --verbose)
  if(NOT out MATCHES "filter ${prefix}/lib/libkuvet.so")
    message(FATAL_ERROR "installed kuvet did not load the installed filter:\n${out}")
  endif()
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
run(${WORK}/consumer/consumer)
message(STATUS "consumer: ${out}")

# The example host of README, against the installed prefix: through the
# CMake package, then through pkg-config, each converting the sample with
# the installed filter and driver.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK}/example -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_C_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/example)
run(${WORK}/example/xwd_host ${SOURCE_DIR}/samples/screen.xwd ${WORK}/example-cmake.ppm)
message(STATUS "example (find_package): ${out}")

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs kuvet)
  string(STRIP "${out}" flags)
  if(NOT flags MATCHES "^-I${prefix}/lib/pkgconfig/../../include -L${prefix}/lib/pkgconfig/../../lib -lkuvet$")
    message(FATAL_ERROR "pkg-config gives: ${flags}")
  endif()
  run(${PKG_CONFIG} --cflags kuvet)
  string(STRIP "${out}" cflags)
  run(${PKG_CONFIG} --variable=libdir kuvet)
  string(STRIP "${out}" libdir)
  find_program(CC NAMES cc gcc clang REQUIRED)
  separate_arguments(extra UNIX_COMMAND "${C_FLAGS}")
  run(${CC} ${cflags} ${extra} "-DKUVET_LIBDIR=\"${libdir}\"" ${SOURCE_DIR}/examples/xwd_host.c
      -ldl -o ${WORK}/xwd_host-pkgconfig)
  run(${WORK}/xwd_host-pkgconfig ${SOURCE_DIR}/samples/screen.xwd ${WORK}/example-pc.ppm)
  message(STATUS "example (pkg-config): ${out}")
else()
  message(STATUS "pkg-config not found; its file was only checked for presence")
endif()
