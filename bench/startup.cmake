# Start-up time to the usage screen against /bin/true, on a pseudo-terminal
# and with standard output to /dev/null.  A plain program.
add_executable(startup_bench startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE po_bench util)
target_compile_definitions(startup_bench PRIVATE PIEPOMAT_EXE="$<TARGET_FILE:PiepOmat>")
add_dependencies(startup_bench PiepOmat)
