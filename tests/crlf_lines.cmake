# The CR LF line splitter of the tests (crlf_lines.h, header only), for the
# tests here and the unit tests that read the programs' files; included by
# each user, made once.
if(NOT TARGET po_crlf_lines)
  add_library(po_crlf_lines INTERFACE)
  po_headers(po_crlf_lines ${CMAKE_CURRENT_LIST_DIR})
endif()
