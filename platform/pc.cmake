# The PC: registers and INT calls, the UARTs, the 8259A, the FOSSIL driver
# and the host serial lines behind the ports.
target_sources(po_platform PRIVATE
  pc.cpp
  uart16550.cpp
  pic8259.cpp
  fossil.cpp
  host_serial_line.cpp
  host_serial_rate.cpp
)

po_add_test(pc_test SOURCES pc_test.cpp LIBS po_platform)
po_add_test(host_serial_line_test SOURCES host_serial_line_test.cpp host_serial_line_failure_test.cpp
  LIBS po_platform)
