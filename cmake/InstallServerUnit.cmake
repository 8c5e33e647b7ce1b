# Run by the install step: writes tolvana-server@.service into lib/systemd/system under the
# prefix, with ExecStart naming the program where this install put it.
set(_unit_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(READ "${_unit_source}" _unit)
string(REPLACE "/usr/local/bin/tolvana-server" "${CMAKE_INSTALL_PREFIX}/${_unit_bindir}/tolvana-server" _unit "${_unit}")
# Where `systemctl help` leads: the manual page installed beside the program.
string(REPLACE "[Unit]\n" "[Unit]\nDocumentation=man:tolvana-server(1)\n" _unit "${_unit}")
message(STATUS "Installing: ${_unit_dir}/tolvana-server@.service")
file(MAKE_DIRECTORY "${_unit_dir}")
file(WRITE "${_unit_dir}/tolvana-server@.service" "${_unit}")
