# cmake -DSCRIPT=<build_info.cmake> -DWORK=<folder> -P build_info_test.cmake: a tree outside git
# is built as revision "unknown", with the version it is given.
set(ENV{GIT_DIR} "${WORK}/no-repository")
file(REMOVE "${WORK}/build_info.cpp")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DVERSION=1.2.3
  -DOUTPUT=${WORK}/build_info.cpp -P ${SCRIPT} COMMAND_ERROR_IS_FATAL ANY)
file(READ "${WORK}/build_info.cpp" text)
foreach(want "kVersion[] = \"1.2.3\";" "kRevision[] = \"unknown\";")
  string(FIND "${text}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing ${want} in:\n${text}")
  endif()
endforeach()
