# Runs the icon generator and compares its output with the committed icon.
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the icon generator failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "res/q57tm3dl.ico differs from what res/make_icon.py makes: run "
                      "python3 res/make_icon.py res/q57tm3dl.ico")
endif()
file(READ ${COMMITTED} header LIMIT 22 HEX)
# One image, 32 by 32, 16 colours, 4 bits a pixel.
if(NOT header MATCHES "^000001000100202010000100040")
  message(FATAL_ERROR "icon header ${header}: expected one 32x32 image in 16 colours")
endif()
