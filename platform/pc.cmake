target_sources(po_platform PRIVATE pc.cpp)
