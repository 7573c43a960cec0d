# The device terminal's panes under load: appending through the byte model and its view,
# comparing two big panes, and how long the event loop stalls while a flood arrives on a
# pseudo-terminal.
add_executable(terminal_bench ${CMAKE_CURRENT_LIST_DIR}/terminal_bench.cpp)
target_link_libraries(terminal_bench PRIVATE kelvo_terminal_ui benchmark::benchmark)
