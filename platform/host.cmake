# The host: terminal view, key decoder, transcript view, host clock,
# signals, the host's disk and the host machine's factory.
add_library(po_host
  host_clock.cpp
  host_keys.cpp
  host_machine.cpp
  key_decoder.cpp
  posix_disk.cpp
  signals.cpp
  terminal_view.cpp
  transcript_view.cpp
)
po_headers(po_host)
target_link_libraries(po_host PUBLIC po_model PRIVATE PkgConfig::NCURSESW)

# The dialler's host: the PC with host serial lines behind its ports.
add_library(po_host_pc
  host_pc_machine.cpp
  host_serial_line.cpp
  host_serial_rate.cpp
)
po_headers(po_host_pc)
target_link_libraries(po_host_pc PUBLIC po_host po_pc po_model)

if(PIEPOMAT_TESTS)
  # The small program the terminal tests run in a pseudo-terminal.
  add_executable(po_host_probe host_probe.cpp)
  target_link_libraries(po_host_probe PRIVATE po_host)
endif()

po_add_test(key_decoder_test SOURCES key_decoder_test.cpp LIBS po_host PkgConfig::NCURSESW)
po_add_test(console_test SOURCES console_test.cpp LIBS po_model)
po_add_test(diagnostics_test SOURCES diagnostics_test.cpp LIBS po_test_machine)
if(VTERM_FOUND AND PIEPOMAT_TESTS)
  include(${PROJECT_SOURCE_DIR}/tests/vt_terminal.cmake)
  po_add_test(terminal_view_test SOURCES terminal_view_test.cpp LIBS po_host po_vt_terminal)
  target_compile_definitions(terminal_view_test PRIVATE PO_HOST_PROBE="$<TARGET_FILE:po_host_probe>")
  add_dependencies(terminal_view_test po_host_probe)
endif()
po_add_test(host_keys_test SOURCES host_keys_test.cpp LIBS po_host)
po_add_test(idle_wait_test SOURCES idle_wait_test.cpp LIBS po_host)
po_add_test(host_serial_line_test SOURCES host_serial_line_test.cpp host_serial_line_failure_test.cpp
  LIBS po_host_pc)
po_add_test(headless_machine_test SOURCES headless_machine_test.cpp LIBS po_host_pc util)
