target_sources(po_platform PRIVATE files.cpp file_ops.cpp memory_disk.cpp posix_disk.cpp)
po_add_test(files_test SOURCES files_test.cpp LIBS po_platform)
po_add_test(memory_disk_test SOURCES memory_disk_test.cpp LIBS po_platform)
