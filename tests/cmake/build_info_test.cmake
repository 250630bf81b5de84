# cmake -DSCRIPT=<build_info.cmake> -DWORK=<folder> -P build_info_test.cmake: a tree outside git
# is built with the revision its REVISION file names, or "unknown" without one or for one that is
# no revision's name, and with the version it is given.
set(ENV{GIT_DIR} "${WORK}/no-repository")
set(cases
  "none|unknown"
  "v0.3.0-12-gdeadbee|v0.3.0-12-gdeadbee"
  "v0.3.0\\nsecond line|v0.3.0"
  "v1\" x|unknown"
  "|unknown")
foreach(case IN LISTS cases)
  string(REGEX MATCH "^(.*)\\|(.*)$" parts "${case}")
  set(written "${CMAKE_MATCH_1}")
  set(want "${CMAKE_MATCH_2}")
  file(REMOVE "${WORK}/build_info.cpp" "${WORK}/REVISION")
  if(NOT written STREQUAL "none")
    string(REPLACE "\\n" "\n" written "${written}")
    file(WRITE "${WORK}/REVISION" "${written}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK} -DVERSION=1.2.3
    -DOUTPUT=${WORK}/build_info.cpp -P ${SCRIPT} COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${WORK}/build_info.cpp" text)
  foreach(line "kVersion[] = \"1.2.3\";" "kRevision[] = \"${want}\";")
    string(FIND "${text}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "REVISION \"${written}\": missing ${line} in:\n${text}")
    endif()
  endforeach()
endforeach()
file(REMOVE "${WORK}/REVISION")
