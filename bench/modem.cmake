# Heap of the simulated modem after 20,000 calls against every record kept.
# A plain program.
add_executable(modem_memory_bench modem_memory_bench.cpp)
target_link_libraries(modem_memory_bench PRIVATE po_bench modemsim)
