# Builds and installs kuvet into a scratch prefix fixed when it is
# configured, the way a system install is made, and has the installed
# desktop loaders read a dump: they must find the installed libkuvet.so in
# PREFIX/lib, away from their own folders.
# Inputs: SOURCE_DIR, WORK, QUERY_LOADERS, JOBS.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(sample ${SOURCE_DIR}/samples/screen.xwd)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build -DBUILD_TESTING=OFF
    -DCMAKE_INSTALL_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build ${WORK}/build -j ${JOBS})
run(${CMAKE_COMMAND} --install ${WORK}/build)

include(${CMAKE_CURRENT_LIST_DIR}/desktop_loaders_check.cmake)
