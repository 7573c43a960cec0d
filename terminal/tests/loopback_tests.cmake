# kelvo-loopback's classes without a device; the command itself is driven end to end in e2e/.
if(TARGET kelvo_loopback_core)
    add_qt_test(loopback_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_loopback.cpp
        LIBRARIES kelvo_loopback_core
        LABELS terminal loopback)
endif()
