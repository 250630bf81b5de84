# cmake -DBUILD=<build dir> -DWORK=<folder> [-DVERIFY=<systemd-analyze or its NOTFOUND>]
# -P install_test.cmake: cmake --install puts the binary and the unit where the prefix says,
# under DESTDIR when set, and the unit's ExecStart names the installed binary. With VERIFY,
# systemd-analyze verify has nothing to say about the unit (it exits 0 even on unknown keys, so
# its output counts).
if(DEFINED VERIFY AND NOT VERIFY)
  message(STATUS "no systemd-analyze: the unit is not verified")
  return()
endif()
function(install_into root prefix)
  file(REMOVE_RECURSE "${WORK}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
    ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(expect_installed root prefix)
  set(binary "${root}${prefix}/bin/tavelin")
  set(unit "${root}${prefix}/lib/systemd/system/tavelin.service")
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

install_into("${WORK}/destdir" /usr/local)
expect_installed("${WORK}/destdir" /usr/local)

install_into("" "${WORK}/prefix")
expect_installed("" "${WORK}/prefix")
if(VERIFY)
  execute_process(COMMAND ${VERIFY} verify "${unit}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify ${unit}:\n${out}")
  endif()
endif()
