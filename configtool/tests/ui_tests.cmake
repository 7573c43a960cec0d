# The configuration tool's windows and their cores, on the offscreen platform.
add_library(tqv_configui_testkit STATIC manual_timer.cpp manual_timer.h)
target_link_libraries(tqv_configui_testkit PUBLIC tqv_configui_core)
target_include_directories(tqv_configui_testkit PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_qt_test(tst_discovery_cycle SOURCES tst_discovery_cycle.cpp
    LIBRARIES tqv_configui_testkit LABELS configui)
add_qt_test(tst_masked_field SOURCES tst_masked_field.cpp
    LIBRARIES tqv_configui_core LABELS configui)
add_qt_test(tst_key_value_list SOURCES tst_key_value_list.cpp
    LIBRARIES tqv_configui_core LABELS configui)
add_qt_test(tst_configuracoes SOURCES tst_configuracoes.cpp window_test_support.h
    LIBRARIES tqv_configui Qt6::Network LABELS configui)
add_qt_test(tst_principal SOURCES tst_principal.cpp window_test_support.h
    LIBRARIES tqv_configui Qt6::Network LABELS configui)
add_qt_test(tst_error_report SOURCES tst_error_report.cpp
    LIBRARIES tqv_configui_core tqv_protocol LABELS configui)

# A few answering converters for demos and screenshots (run it inside a network namespace).
add_executable(tqv_test_converter test_converter.cpp)
target_link_libraries(tqv_test_converter PRIVATE Qt6::Core Qt6::Network)

# The real program, started in a network namespace of its own and ended by a signal.
add_qt_test(tst_program_signals SOURCES tst_program_signals.cpp LIBRARIES Qt6::Core
    LABELS configui)
target_compile_definitions(tst_program_signals PRIVATE
    CONFIG_TOOL_BIN="$<TARGET_FILE:TQVEthernetConfig>")
add_dependencies(tst_program_signals TQVEthernetConfig)
