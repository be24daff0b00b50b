# terminal view, key decoder, transcript view, host clock, signals
target_sources(po_platform PRIVATE
  host_clock.cpp
  host_keys.cpp
  host_machine.cpp
  key_decoder.cpp
  signals.cpp
  terminal_view.cpp
  transcript_view.cpp
)

if(PIEPOMAT_TESTS)
  # The small program the terminal tests run in a pseudo-terminal.
  add_executable(po_host_probe host_probe.cpp)
  target_link_libraries(po_host_probe PRIVATE po_platform)
endif()

po_add_test(key_decoder_test SOURCES key_decoder_test.cpp LIBS po_platform PkgConfig::NCURSESW)
po_add_test(console_test SOURCES console_test.cpp LIBS po_platform)
po_add_test(diagnostics_test SOURCES diagnostics_test.cpp LIBS po_platform)
if(VTERM_FOUND AND PIEPOMAT_TESTS)
  include(${PROJECT_SOURCE_DIR}/tests/vt_terminal.cmake)
  po_add_test(terminal_view_test SOURCES terminal_view_test.cpp LIBS po_vt_terminal)
  target_compile_definitions(terminal_view_test PRIVATE PO_HOST_PROBE="$<TARGET_FILE:po_host_probe>")
  add_dependencies(terminal_view_test po_host_probe)
endif()
po_add_test(host_keys_test SOURCES host_keys_test.cpp LIBS po_platform)
po_add_test(idle_wait_test SOURCES idle_wait_test.cpp LIBS po_platform)
