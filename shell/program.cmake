# po_shell and the PiepOmat executable
add_library(po_shell
  startup.cpp
  switches.cpp
  main_menu.cpp
  usage.cpp
)
po_headers(po_shell)
target_link_libraries(po_shell
  PUBLIC po_phonebook po_dialogue po_serial po_errors po_mainscreen po_config po_screen po_machine
  PRIVATE po_strings)
# The version the program shows is the project's (the top CMakeLists.txt):
# shell::kVersion is made of it, so a release changes it in one place.
target_compile_definitions(po_shell PUBLIC PIEPOMAT_VERSION="${PROJECT_VERSION}")

add_executable(PiepOmat piepomat_main.cpp)
# Linked with its own C++ runtime: loading the shared one costs more than
# the rest of a start to the usage screen.
target_link_options(PiepOmat PRIVATE -static-libstdc++ -static-libgcc)
target_link_libraries(PiepOmat PRIVATE po_shell po_hostpc)

po_add_test(shell_startup_test SOURCES startup_test.cpp LIBS po_shell po_config modemline po_testing)
po_add_test(shell_main_menu_test SOURCES main_menu_test.cpp LIBS po_shell po_config modemline po_testing)
