# Bytes the terminal view writes for a key that changes nothing, against a
# full repaint, and the time from a key to the changed screen: the real
# dialler on a pseudo-terminal, read through libvterm.  A plain program.
if(VTERM_FOUND)
  include(${PROJECT_SOURCE_DIR}/tests/vt_terminal.cmake)
  add_executable(render_bench render_bench.cpp)
  target_link_libraries(render_bench PRIVATE po_bench po_vt_terminal)
  target_compile_definitions(render_bench PRIVATE PIEPOMAT_EXE="$<TARGET_FILE:PiepOmat>")
  add_dependencies(render_bench PiepOmat)
endif()
