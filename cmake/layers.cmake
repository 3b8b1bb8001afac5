# kuvet_layer(NAME FOLDERS folder... [HIDE header...]): the layer NAME of the
# library, an object library kuvet_NAME built from NAME/*.cpp.
#
# A layer compiles against a folder of its own, ${CMAKE_BINARY_DIR}/layers/NAME,
# holding links to what it may include: the public headers of include/kuvet/
# and the internal headers of the source FOLDERS, but none that HIDE names
# (kuvet/storage.h, device/driver_calls.h).  An include that reaches past
# them does not build.
function(kuvet_layer name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;HIDE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  set(visible ${CMAKE_SOURCE_DIR}/include/kuvet)
  foreach(folder ${ARG_FOLDERS})
    list(APPEND visible ${CMAKE_SOURCE_DIR}/${folder})
  endforeach()
  foreach(dir ${visible})
    get_filename_component(folder ${dir} NAME)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
    foreach(header ${headers})
      get_filename_component(file ${header} NAME)
      if(NOT "${folder}/${file}" IN_LIST ARG_HIDE)
        file(CREATE_LINK ${header} ${root}/${folder}/${file} SYMBOLIC)
      endif()
    endforeach()
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  add_library(kuvet_${name} OBJECT ${sources})
  target_include_directories(kuvet_${name} PRIVATE ${root})
  target_compile_options(kuvet_${name} PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden
                                               -fvisibility-inlines-hidden)
endfunction()

# kuvet_host_view(TARGET FOLDERS folder... [SHARED header...]): TARGET, a
# program that loads the library at run time (cli/, hosts/), compiles against
# a folder of its own, ${CMAKE_BINARY_DIR}/host-views/TARGET, holding links to
# the public headers (kuvet/), to its own FOLDERS and to the SHARED headers
# named one by one (driver/output_format.h: the list the driver parses with).
# Nothing else of the tree is on its include path, so an include of the
# library's internals does not build; those who link TARGET see the same.
function(kuvet_host_view target)
  cmake_parse_arguments(ARG "" "" "FOLDERS;SHARED" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/host-views/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/include/kuvet ${root}/kuvet SYMBOLIC)
  foreach(folder ${ARG_FOLDERS})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  foreach(header ${ARG_SHARED})
    get_filename_component(folder ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
