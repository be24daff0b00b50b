# One SIGTERM into a dialler whose /DEBUG transcript nobody reads, to its
# end: the worst of several runs against 0.5 s.  A plain program.
add_executable(end_signal_bench end_signal_bench.cpp)
target_link_libraries(end_signal_bench PRIVATE po_bench)
target_compile_definitions(end_signal_bench PRIVATE PIEPOMAT_EXE="$<TARGET_FILE:PiepOmat>")
add_dependencies(end_signal_bench PiepOmat)
