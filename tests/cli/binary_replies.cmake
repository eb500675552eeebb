# Results forged on the worker's channel, cut short: never taken for
# results, but told as the garbled reply they are, for the call and for
# each row of a signal, whose rows all keep their places.
if(NOT WIN32)
  set(forged "\\\\x01R\\\\x01\\\\x00\\\\x00\\\\x00\\\\x01\\\\x00\\\\x00")
  set(garbled "the worker's reply is garbled in Calculate: \"${forged}\"")
  # In a CSV field, each quote doubled.
  set(garbled_field "the worker's reply is garbled in Calculate: \"\"${forged}\"\"")
  add_cli_test(calc.forged_results EXIT 1 STDERR_REGEX "^blockhost: ${garbled}\n$"
    ARGS calc $<TARGET_FILE:faulty_forges_results> 10 3)
  add_cli_test(calc.csv_forged_results EXIT 1
    STDOUT_REGEX "^E0,E1,A,error\n200,50,,\"${garbled_field}\"\n10,3,,\"${garbled_field}\"\n$"
    STDERR_REGEX "line 2: ${garbled}\n.*line 3: ${garbled}\n"
    ARGS calc $<TARGET_FILE:faulty_forges_results> --csv ${CMAKE_CURRENT_BINARY_DIR}/signal_two_rows.csv)
endif()
