# Compiles small probes against each view in VIEWS: those that include the
# library's internals must fail for want of the header, those that use the
# public helpers must build as C (C_COMPILER) and as C++ (CXX_COMPILER).
file(MAKE_DIRECTORY ${WORK})

# compile(COMPILER SOURCE VIEW): `status` and `output` of a syntax-only build.
function(compile compiler source view)
  execute_process(COMMAND ${compiler} -fsyntax-only -Wall -Wextra -Werror -I${view} ${source}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${result} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

set(internals filter/visual_class.h filter/header.h port/ascii_case.h io/stream_record.h
              storage/directory.h device/picture.h)
set(public [[
#include <kuvet/ascii.h>
#include <kuvet/stream.h>
#include <kuvet/visual.h>
int probe(void) {
    return KuvetAsciiLower('Q') == 'q' && KuvetVisualClassIndexed(3) &&
           !KuvetVisualClassIndexed(4) && KuvetVisualClassName(9)[0] == 'u' &&
           QEL_MAX_POSITION == 0x7FFFFFFF;
}
]])
file(WRITE ${WORK}/public.c "${public}")
file(WRITE ${WORK}/public.cpp "${public}")

set(failures "")
foreach(view ${VIEWS})
  foreach(header ${internals})
    string(MAKE_C_IDENTIFIER ${header} name)
    file(WRITE ${WORK}/${name}.cpp "#include \"${header}\"\n")
    compile(${CXX_COMPILER} ${WORK}/${name}.cpp ${view})
    if(status EQUAL 0 OR NOT output MATCHES "${header}: No such file")
      string(APPEND failures "${view}: ${header} is reachable\n${output}\n")
    endif()
  endforeach()
  foreach(pair "${C_COMPILER};c" "${CXX_COMPILER};cpp")
    list(GET pair 0 compiler)
    list(GET pair 1 extension)
    compile(${compiler} ${WORK}/public.${extension} ${view})
    if(NOT status EQUAL 0)
      string(APPEND failures "${view}: the public headers do not build as ${extension}\n${output}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
