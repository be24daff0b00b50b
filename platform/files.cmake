target_sources(po_platform PRIVATE files.cpp)
po_add_test(files_test SOURCES files_test.cpp LIBS po_platform)
