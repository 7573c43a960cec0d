# The network side's suites: the channel over real loopback sockets, and side B of the window.
add_qt_test(network_channel_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_network_channel.cpp
    LIBRARIES kelvo_terminal_core Qt6::Network
    LABELS terminal network)

add_qt_test(network_window_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_network_window.cpp
    LIBRARIES kelvo_terminal_ui Qt6::Network Qt6::Widgets
    LABELS terminal network)
