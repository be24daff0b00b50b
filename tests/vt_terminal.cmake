# The program-in-a-terminal harness (vt_terminal.*), shared by the end-to-end
# tests, the terminal view's tests, the render and the waiting benchmarks;
# included by each user, made once.
if(VTERM_FOUND AND NOT TARGET po_vt_terminal)
  add_library(po_vt_terminal STATIC ${CMAKE_CURRENT_LIST_DIR}/vt_terminal.cpp)
  po_headers(po_vt_terminal ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(po_vt_terminal PUBLIC PkgConfig::VTERM util po_machine)
endif()
