# Run by cmake --install: the unit, its ExecStart naming the binary under this install's prefix
# (known only now: cmake --install --prefix may change it).
file(READ "${TAVELIN_UNIT_SOURCE}" unit)
string(REPLACE "ExecStart=/usr/local/bin/tavelin"
  "ExecStart=${CMAKE_INSTALL_PREFIX}/${TAVELIN_BINDIR}/tavelin" unit "${unit}")
set(unit_dir "${TAVELIN_SYSTEMD_UNIT_DIR}")
if(NOT IS_ABSOLUTE "${unit_dir}")
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/${unit_dir}")
endif()
set(target "$ENV{DESTDIR}${unit_dir}/tavelin.service")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${unit}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
