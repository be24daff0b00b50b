# po_config: the configuration reader and DataFilePath, shared with PO-CFG.
add_library(po_config configuration.cpp data_file_path.cpp)
target_link_libraries(po_config PUBLIC po_screen po_strings po_platform)

# po_mainscreen: the main screen's windows and the two notices.
add_library(po_mainscreen main_screen.cpp)
target_link_libraries(po_mainscreen PUBLIC po_screen)

po_add_test(shell_configuration_test SOURCES configuration_test.cpp LIBS po_config)
po_add_test(shell_data_file_path_test SOURCES data_file_path_test.cpp LIBS po_config)
po_add_test(shell_main_screen_test SOURCES main_screen_test.cpp LIBS po_mainscreen)
