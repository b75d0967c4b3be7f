# The minimal WebKitGTK program. Both the start-up benchmark and the end-to-end harness's own
# tests use it, so either may be the first to define it.
include_guard(GLOBAL)

add_executable(tq-minimal-webkit ${CMAKE_CURRENT_LIST_DIR}/minimal-webkit.cpp)
target_link_libraries(tq-minimal-webkit PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
