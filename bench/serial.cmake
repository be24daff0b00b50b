# CPU share of a message call: the dialler against piepomat-modem on a pty
# (the shared terminal harness), in real time.
if(benchmark_FOUND AND VTERM_FOUND)
  include(${PROJECT_SOURCE_DIR}/tests/vt_terminal.cmake)
  add_executable(call_cpu_bench call_cpu_bench.cpp)
  target_link_libraries(call_cpu_bench PRIVATE po_dialogue po_mainscreen po_serial po_screen po_timing po_config po_hostpc
                        po_phonebook_entry benchmark::benchmark)
  target_link_libraries(call_cpu_bench PRIVATE po_bench po_vt_terminal)
  target_compile_definitions(call_cpu_bench PRIVATE MODEM_EXE="$<TARGET_FILE:piepomat-modem>"
                             PIEPOMAT_EXE="$<TARGET_FILE:PiepOmat>")
  add_dependencies(call_cpu_bench piepomat-modem PiepOmat)
endif()
