# Run by CPack on the staged package tree, after CPACK_STRIP_FILES has stripped the symbols:
# the compiler's .comment and .note sections are of no use in an installed binary either,
# and Debian's own packaging tools remove them too.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
foreach(program ${programs})
    execute_process(
        COMMAND ${CPACK_TQV_STRIP} --remove-section=.comment --remove-section=.note ${program}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot strip ${program}")
    endif()
endforeach()
if(NOT programs)
    message(FATAL_ERROR "no programs under ${CPACK_TEMPORARY_DIRECTORY}/usr/bin")
endif()
