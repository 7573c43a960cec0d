# add_qt_test(<name> SOURCES ... [LIBRARIES ...] [LABELS ...] [TIMEOUT s])
# One QtTest executable registered with CTest, run on the offscreen platform so that no
# display server is needed. Labels that stages select by: "widgets" for a suite that needs a
# window or links Qt Widgets (the sanitizer stage leaves it out), "threads" for one that starts
# threads of its own or runs a tool that does (the ThreadSanitizer stage runs it).
add_custom_target(thread_suites)
function(add_qt_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0"
        TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    # The ThreadSanitizer stage builds exactly the suites it runs.
    if("threads" IN_LIST T_LABELS)
        add_dependencies(thread_suites ${name})
    endif()
endfunction()
