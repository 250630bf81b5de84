# cmake -DBUILD=<build dir> -DWORK=<folder> -DUNIT_DIR=<systemd's unit folder>
# [-DVERIFY=<systemd-analyze or its NOTFOUND>] -P install_test.cmake: cmake --install puts the
# binary under the prefix and the unit in systemd's own folder whatever the prefix, both under
# DESTDIR (so always one here: without it the unit would go to this machine's folder), and the
# unit's ExecStart names the installed binary. With VERIFY, systemd-analyze verify has nothing to
# say about the unit (it exits 0 even on unknown keys, so its output counts), and its exposure is
# at most today's 1.2.
if(DEFINED VERIFY AND NOT VERIFY)
  message(STATUS "no systemd-analyze: the unit is not verified")
  return()
endif()
set(root "${WORK}/destdir")

function(install_into prefix)
  file(REMOVE_RECURSE "${WORK}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
    ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(expect_installed prefix)
  set(binary "${root}${prefix}/bin/tavelin")
  set(unit "${root}${UNIT_DIR}/tavelin.service")
  execute_process(COMMAND "${binary}" --version OUTPUT_VARIABLE version RESULT_VARIABLE failed)
  if(failed OR NOT version MATCHES "^tavelin ")
    message(FATAL_ERROR "${binary} --version: ${failed} ${version}")
  endif()
  if(NOT EXISTS "${unit}")
    message(FATAL_ERROR "no unit ${unit}")
  endif()
  file(STRINGS "${unit}" exec REGEX "^ExecStart=")
  if(NOT exec STREQUAL "ExecStart=${prefix}/bin/tavelin")
    message(FATAL_ERROR "${unit}: ${exec}")
  endif()
  set(unit "${unit}" PARENT_SCOPE)
endfunction()

install_into(/usr/local)
expect_installed(/usr/local)

install_into("${WORK}/prefix")
expect_installed("${WORK}/prefix")
if(VERIFY)
  # The binary where its ExecStart names it, as an install without DESTDIR leaves it.
  file(MAKE_DIRECTORY "${WORK}/prefix/bin")
  file(CREATE_LINK "${root}${WORK}/prefix/bin/tavelin" "${WORK}/prefix/bin/tavelin" SYMBOLIC)
  execute_process(COMMAND ${VERIFY} verify "${unit}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify ${unit}:\n${out}")
  endif()
  execute_process(COMMAND ${VERIFY} security --offline=yes "${unit}"
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT out MATCHES "Overall exposure level for tavelin.service: ([0-9]+)\\.([0-9])")
    message(FATAL_ERROR "systemd-analyze security ${unit}:\n${out}")
  endif()
  if(CMAKE_MATCH_1 GREATER 1 OR (CMAKE_MATCH_1 EQUAL 1 AND CMAKE_MATCH_2 GREATER 2))
    message(FATAL_ERROR "exposure ${CMAKE_MATCH_1}.${CMAKE_MATCH_2} is over 1.2:\n${out}")
  endif()
endif()
