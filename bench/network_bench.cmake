# 16 MiB from a local TCP peer into pane B of the real window, against a plain socket that
# reads and discards the same amount.
add_executable(network_bench ${CMAKE_CURRENT_LIST_DIR}/network_bench.cpp)
target_link_libraries(network_bench PRIVATE kelvo_terminal_ui benchmark::benchmark Qt6::Network
    Qt6::Widgets)
