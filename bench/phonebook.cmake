# phone book benchmarks: delete and print on 30,000 entries, as ratios to cp
if(benchmark_FOUND)
  add_executable(phonebook_bench phonebook_bench.cpp)
  target_link_libraries(phonebook_bench PRIVATE po_bench po_phonebook po_dialogue po_serial po_screen po_config po_strings po_testing benchmark::benchmark)
endif()
