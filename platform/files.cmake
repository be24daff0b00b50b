# DOS-style files: the files API and the in-memory disk are in po_model,
# the host's disk (posix_disk.cpp) in po_host.
po_add_test(files_test SOURCES files_test.cpp LIBS po_test_machine)
po_add_test(memory_disk_test SOURCES memory_disk_test.cpp LIBS po_test_machine)
