# terminal view, key decoder, transcript view, host clock, signals
target_sources(po_platform PRIVATE
  host_clock.cpp
  host_keys.cpp
  host_machine.cpp
  key_decoder.cpp
  signals.cpp
  terminal_view.cpp
  transcript_view.cpp
)
