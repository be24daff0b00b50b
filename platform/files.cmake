target_sources(po_platform PRIVATE files.cpp)
