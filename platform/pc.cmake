# The PC: registers and INT calls, the UARTs, the 8259A and the FOSSIL
# driver.  The lines behind the ports are attached by whoever makes the
# machine.
list(FILTER pc_files INCLUDE REGEX "\\.cpp$")
add_library(po_pc ${pc_files})
po_headers(po_pc)
target_link_libraries(po_pc PUBLIC po_model)
add_dependencies(po_pc po_model_headers)

po_add_test(pc_test SOURCES pc_test.cpp LIBS po_test_machine)
