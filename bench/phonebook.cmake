# phone book benchmarks
