# cmake -DFILES=<model files> -DROOT=<source tree> -P model_headers.cmake
#
# The machine model includes C++ standard headers and its own headers only:
# no operating system header (unistd.h, fcntl.h, sys/..., poll.h,
# termios.h, signal.h, time.h, dlfcn.h, curses.h, ...), no header of the
# host, and none of the standard headers that reach the host's files,
# streams, threads or clock (<filesystem>, <fstream>, <iostream>, <cstdio>,
# <thread>, <ctime>).  Fails on every include that breaks this, naming the
# file, the line and the header.
cmake_minimum_required(VERSION 3.25)

set(standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv
  cfloat charconv chrono cinttypes climits clocale cmath compare complex
  concepts condition_variable coroutine csetjmp csignal cstdarg cstddef
  cstdint cstdlib cstring cuchar cwchar cwctype deque exception execution
  format forward_list functional initializer_list iomanip ios iosfwd istream
  iterator latch limits list locale map memory memory_resource mutex new
  numbers numeric optional ostream queue random ranges ratio regex
  scoped_allocator semaphore set shared_mutex source_location span sstream
  stack stdexcept stop_token streambuf string string_view system_error tuple
  type_traits typeindex typeinfo unordered_map unordered_set utility valarray
  variant vector version)

set(host_standard_headers filesystem fstream iostream cstdio thread ctime)

set(model_headers "")
foreach(file IN LISTS FILES)
  if(file MATCHES "\\.h$")
    get_filename_component(name "${file}" NAME)
    get_filename_component(folder "${file}" DIRECTORY)
    get_filename_component(folder "${folder}" NAME)
    list(APPEND model_headers "${folder}/${name}")
  endif()
endforeach()

set(faults "")
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "<")
      if(header IN_LIST standard_headers)
        continue()
      endif()
      if(header IN_LIST host_standard_headers)
        string(APPEND faults "${shown}:${number}: <${header}> reaches the host's files, streams, threads or clock: the machine model does not include it, that belongs to the host (po_host)\n")
      else()
        string(APPEND faults "${shown}:${number}: <${header}> is no C++ standard header: the machine model includes no operating system header, that belongs to the host (po_host)\n")
      endif()
    else()
      if(header IN_LIST model_headers)
        continue()
      endif()
      string(APPEND faults "${shown}:${number}: \"${header}\" is no header of the machine model: the model does not include the host's headers\n")
    endif()
  endforeach()
endforeach()

if(NOT faults STREQUAL "")
  message(NOTICE "${faults}")
  message(FATAL_ERROR "the machine model includes what it must not (above)")
endif()
