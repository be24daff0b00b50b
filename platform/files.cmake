target_sources(po_platform PRIVATE files.cpp file_ops.cpp)
po_add_test(files_test SOURCES files_test.cpp LIBS po_platform)
