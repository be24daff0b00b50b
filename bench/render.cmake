# Bytes the terminal view writes for a key that changes nothing, against a
# full repaint, and the time from a key to the changed screen: the real
# dialler on a pseudo-terminal, read through libvterm.  A plain program.
if(VTERM_FOUND)
  add_executable(render_bench render_bench.cpp)
  target_link_libraries(render_bench PRIVATE PkgConfig::VTERM util po_model)
  target_compile_definitions(render_bench PRIVATE PIEPOMAT_EXE="$<TARGET_FILE:PiepOmat>")
  add_dependencies(render_bench PiepOmat)
endif()
