# What waiting costs: the dialler and PO-CFG in their menus and the dialler
# waiting for a silent modem, as whole processes on a pty, against dialog
# --menu and picocom in the same run, on the shared terminal harness.  A
# plain program.
if(VTERM_FOUND AND TARGET PiepOmat AND TARGET PO-CFG AND TARGET piepomat-modem)
  include(${PROJECT_SOURCE_DIR}/tests/vt_terminal.cmake)
  add_executable(idle_bench idle_bench.cpp)
  target_link_libraries(idle_bench PRIVATE po_bench po_vt_terminal)
  target_compile_definitions(idle_bench PRIVATE PIEPOMAT_EXE="$<TARGET_FILE:PiepOmat>"
                             POCFG_EXE="$<TARGET_FILE:PO-CFG>" MODEM_EXE="$<TARGET_FILE:piepomat-modem>")
  add_dependencies(idle_bench PiepOmat PO-CFG piepomat-modem)
endif()
