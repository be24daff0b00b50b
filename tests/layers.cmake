# Arrows point down: each case includes one header in a library's own
# compile (its include folders and those of everything it links) and says
# whether that builds.  The cases that must build keep the check honest:
# a tree that fails to compile for any other reason fails them.
set(layer_cases
  # library       header                      builds
  "po_machine       strings/strings.h            no"
  "po_strings     screen/toolkit.h             no"
  "po_screen      serial/driver.h              no"
  "po_screen      dialogue/dialogue.h          no"
  "po_screen      shell/dialler.h              no"
  "po_serial      screen/toolkit.h             no"
  "po_config      mainscreen/main_screen.h     no"
  "po_config      dialogue/dialogue.h          no"
  "po_config      shell/dialler.h              no"
  "po_dialogue    phonebook/phonebook.h        no"
  "po_dialogue    shell/dialler.h              no"
  "po_dialogue    screen/toolkit.h             no"
  "po_dialogue    mainscreen/main_screen.h     no"
  "po_timing      screen/toolkit.h             no"
  "po_phonebook   shell/dialler.h              no"
  "po_setup       serial/driver.h              no"
  "po_setup       dialogue/dialogue.h          no"
  "po_setup       phonebook/phonebook.h        no"
  "modemsim       machine/machine.h           no"
  "po_phonebook_entry phonebook/phonebook.h  no"
  "po_phonebook_entry screen/toolkit.h       no"
  "po_gateway_call mainscreen/main_screen.h    no"
  "po_gateway_call shell/dialler.h             no"
  "po_gateway_call dialogue/dialogue.h         no"
  "po_gateway_call_dialogue shell/dialler.h    no"
  "po_gateway_call_dialogue screen/toolkit.h   no"
  "po_gateway_call_dialogue mainscreen/main_screen.h no"
  "po_gateway_daemon phonebook/phonebook.h   no"
  "po_gateway_daemon dialogue/dialogue.h     no"
  "po_gateway_daemon mainscreen/main_screen.h no"
  "po_config      strings/counted_string.h     yes"
  "po_pc          machine/machine.h            yes"
  "po_hostpc      pc/pc.h                      yes"
  "po_mainscreen  screen/toolkit.h             yes"
  "po_dialogue    config/configuration.h       yes"
  "po_dialogue    timing/clock.h               yes"
  "po_mainscreen  dialogue/progress.h          yes"
  "po_phonebook   dialogue/dialogue.h          yes"
  "po_setup       config/data_file_path.h      yes"
  "po_shell       phonebook/phonebook.h        yes"
  "po_phonebook_entry phonebook/phonebook_entry.h     yes"
  "po_gateway_call gateway/call/dialogue_adapter.h yes"
  "po_gateway_call hostpc/headless_machine.h yes"
  "po_gateway_call_dialogue dialogue/dialogue.h yes"
  "po_gateway_daemon phonebook/phonebook_entry.h yes"
  "po_gateway_daemon config/configuration.h yes"
)

set(layer_checks "")
set(index 0)
foreach(case IN LISTS layer_cases)
  string(REGEX REPLACE " +" ";" fields "${case}")
  list(GET fields 0 library)
  list(GET fields 1 header)
  list(GET fields 2 builds)
  set(target layers_case_${index})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/layers/${target}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${header}\"\n")
  add_library(${target} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
  list(APPEND layer_checks "${target}:${library}:${header}:${builds}")
  math(EXPR index "${index} + 1")
endforeach()

string(REPLACE ";" "," layer_checks "${layer_checks}")
add_test(NAME layers_test
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCHECKS=${layer_checks}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/layers_check.cmake)
# It runs the build tool on this tree, so nothing else may build meanwhile.
set_tests_properties(layers_test PROPERTIES TIMEOUT 300 RESOURCE_LOCK build_tree)
