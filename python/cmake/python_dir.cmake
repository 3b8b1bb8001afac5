# kuvet_python_dir(PREFIX VERSION OUT): the folder below PREFIX where Debian's
# python3 of VERSION (3.X) looks for packages of that prefix:
# lib/python3/dist-packages for /usr, lib/python3.X/dist-packages for any
# other (searched for /usr/local; elsewhere PYTHONPATH must name it).  Both
# lie three levels below PREFIX/lib, where the package looks for libkuvet.so.
function(kuvet_python_dir prefix version out)
  get_filename_component(prefix "${prefix}" ABSOLUTE)
  if(prefix STREQUAL "/usr" OR NOT version)
    set(${out} lib/python3/dist-packages PARENT_SCOPE)
  else()
    set(${out} lib/python${version}/dist-packages PARENT_SCOPE)
  endif()
endfunction()
