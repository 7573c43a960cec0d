# Tests of configtool/protocol. Every one carries the label "protocol" and hangs off the target
# protocol_tests, so the sanitizer stage can build and run exactly these.
foreach(t tst_codec tst_udp_endpoints tst_broadcast_choice tst_broadcast_netns)
    add_qt_test(${t} SOURCES ${t}.cpp LIBRARIES tqv_protocol LABELS protocol)
    add_dependencies(protocol_tests ${t})
endforeach()
