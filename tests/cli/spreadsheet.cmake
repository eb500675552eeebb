# Signals as spreadsheets write them, one small file of spreadsheet/ for
# each case: decimal commas, quoted names and numbers, a row of units, empty
# and bad cells named by their column and pin, and columns mapped to pins;
# and a European export, which must give the plain file's result bytes. The
# results are the figures of exact rational arithmetic (10.5 x 3 % is the
# extended value nearest to the product of 10.5 and the value nearest to
# 0.03: 0.314999999999999999998).
set(SHEETS ${CMAKE_CURRENT_SOURCE_DIR}/spreadsheet)
set(SHEETS_OUT ${CMAKE_CURRENT_BINARY_DIR}/spreadsheet)
file(MAKE_DIRECTORY ${SHEETS_OUT})

# The export and the plain file: the same result bytes, every other column
# carried through, through calc and compare.
if("percentof" IN_LIST BLOCKS)
  add_test(NAME blockhost.spreadsheet.european_export
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/spreadsheet_export.sh $<TARGET_FILE:percentof>
      ${SHEETS}/plain.csv ${SHEETS}/european_export.csv ${SHEETS_OUT}/european_export ${BLOCKHOST})
endif()

# Decimal commas: read and written with --decimal-comma (';' between the
# fields then); without it, one message names the option, not one a row.
add_cli_test(spreadsheet.decimal_comma NEEDS percentof EXIT 0
  STDOUT_REGEX "^E0.E1.A.error\n200.50.100.\n10,5.3.0,314999999999999999998.\n19,99.12,5.2,49874999999999999997.\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/decimal_comma.csv --decimal-comma)
add_cli_test(spreadsheet.decimal_comma_told_once NEEDS percentof EXIT 1
  STDOUT_REGEX "\n10,5.3..\"column \"\"E0\"\" \\(E0\\): 10,5 has a decimal comma: see --decimal-comma\"\n19,99.12,5..\"column \"\"E0\"\" \\(E0\\): 19,99 has a decimal comma. column \"\"E1\"\" \\(E1\\): 12,5 has a decimal comma: see --decimal-comma\"\n$"
  STDERR_REGEX "^blockhost: [^\n]*decimal_comma.csv line 3: column \"E0\" \\(E0\\): 10,5 has a decimal comma: see --decimal-comma. the rows after this one refused for a decimal comma are not named here\nblockhost: 3 row\\(s\\) read, 1 evaluated, 2 refused, in [0-9.]+ s\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/decimal_comma.csv --delimiter "\;")
file(WRITE ${SHEETS_OUT}/point.csv "E0;E1\n1.5;2\n")
add_cli_test(spreadsheet.point_with_decimal_comma NEEDS percentof EXIT 1
  STDERR_REGEX "point.csv line 2: column \"E0\" \\(E0\\): not a number: 1.5 \\(with --decimal-comma, a number has a comma, not a point\\)\n"
  ARGS calc ${percentof} --csv ${SHEETS_OUT}/point.csv --decimal-comma)

# A header that does not split says which delimiter it holds, quoted or
# not, and that a file separated by commas has no decimal commas.
set(header_hint "^blockhost: [^\n]*line 1: ")
add_cli_test(spreadsheet.quoted_header_hint NEEDS percentof EXIT 1 STDOUT_REGEX "^$"
  STDERR_REGEX "${header_hint}text after a quoted field. the header holds '.': see --delimiter \\(or --decimal-comma, for '.' and decimal commas\\)\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/quoted_header.csv)
file(WRITE ${SHEETS_OUT}/tabs.csv "E0\tE1\n1\t2\n")
add_cli_test(spreadsheet.tab_header_hint NEEDS percentof EXIT 1 STDOUT_REGEX "^$"
  STDERR_REGEX "${header_hint}no column for the input pin\\(s\\) E0, E1: [^\n]*. the header holds tabs: see --delimiter tab\n$"
  ARGS calc ${percentof} --csv ${SHEETS_OUT}/tabs.csv)
add_cli_test(spreadsheet.comma_header_with_decimal_comma NEEDS percentof EXIT 1 STDOUT_REGEX "^$"
  STDERR_REGEX "${header_hint}no column for the input pin\\(s\\) E0, E1: [^\n]*. the header holds ',': see --delimiter, and a file separated by commas has no decimal commas\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/plain.csv --decimal-comma)
# Quoted names and quoted numbers are read.
add_cli_test(spreadsheet.quoted_header NEEDS percentof EXIT 0
  STDOUT_REGEX "^\"time\".\"E0\".\"E1\".A.error\n\"0\".\"200\".\"50\".100.\n\"0.5\".\"10\".\"3\".0.299999999999999999984.\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/quoted_header.csv --delimiter "\;")

# A row of units under the header is carried through, not evaluated, and
# said so with the option that decides; --units-row yes and no decide.
set(units_note "line 2: a row of units \\(text, and no number in any column\\), carried through and not evaluated. --units-row no reads it as values\n")
add_cli_test(spreadsheet.units_row NEEDS percentof EXIT 0
  STDOUT_REGEX "^time,E0,E1,A,error\ns,EUR,%,,\n0,200,50,100,\n1,10,3,0.299999999999999999984,\n$"
  STDERR_REGEX "^blockhost: [^\n]*units_row.csv ${units_note}blockhost: 2 row\\(s\\) read, 2 evaluated, 0 refused"
  ARGS calc ${percentof} --csv ${SHEETS}/units_row.csv)
add_cli_test(spreadsheet.units_row_no NEEDS percentof EXIT 1
  STDOUT_REGEX "\ns,EUR,%,,\"column \"\"E0\"\" \\(E0\\): not a number: EUR. column \"\"E1\"\" \\(E1\\): not a number: %\"\n"
  ARGS calc ${percentof} --csv ${SHEETS}/units_row.csv --units-row no)
file(WRITE ${SHEETS_OUT}/numbered_units.csv "time,E0,E1\n0,1,1\n0,200,50\n")
add_cli_test(spreadsheet.units_row_yes NEEDS percentof EXIT 0
  STDOUT_REGEX "^time,E0,E1,A,error\n0,1,1,,\n0,200,50,100,\n$"
  STDERR_REGEX "^blockhost: 1 row\\(s\\) read, 1 evaluated, 0 refused"
  ARGS calc ${percentof} --csv ${SHEETS_OUT}/numbered_units.csv --units-row yes)

# Empty and bad cells: each named by its line, column and pin; the row keeps
# its place.
add_cli_test(spreadsheet.empty_cells NEEDS percentof EXIT 1
  STDOUT_REGEX "^time,price,rate,A,error\n0,200,50,100,\n1,,3,,\"column \"\"price\"\" \\(E0\\): empty\"\n2,x,,,\"column \"\"price\"\" \\(E0\\): not a number: x. column \"\"rate\"\" \\(E1\\): empty\"\n3,10,,,\"column \"\"rate\"\" \\(E1\\): empty\"\n4,20,,,\"column \"\"rate\"\" \\(E1\\): empty\"\n$"
  STDERR_REGEX "empty_cells.csv line 3: column \"price\" \\(E0\\): empty\n[^\n]*empty_cells.csv line 4: column \"price\" \\(E0\\): not a number: x. column \"rate\" \\(E1\\): empty\n[^\n]*line 5: column \"rate\" \\(E1\\): empty\n[^\n]*line 6: column \"rate\" \\(E1\\): empty\nblockhost: 5 row\\(s\\) read, 1 evaluated, 4 refused"
  ARGS calc ${percentof} --csv ${SHEETS}/empty_cells.csv --pin E0=price --pin E1=rate)

# Columns mapped to pins: the same columns feed other pins in another
# block, which says once what each is.
add_cli_test(spreadsheet.mapped_pins NEEDS percentof EXIT 0 STDOUT_REGEX "^price,rate,A,error\n80,50,40,\n$"
  STDERR_REGEX "^blockhost: column \"price\" feeds E0 \\(the value\\), column \"rate\" feeds E1 \\(the percentage\\)\nblockhost: 1 row"
  ARGS calc ${percentof} --csv ${SHEETS}/mapped_pins.csv --pin E0=price --pin E1=rate)
add_cli_test(spreadsheet.mapped_pins_other_block NEEDS percentadd EXIT 0
  STDOUT_REGEX "^price,rate,A,error\n80,50,120,\n$"
  STDERR_REGEX "^blockhost: column \"rate\" feeds E0 \\(the percentage\\), column \"price\" feeds E1 \\(the value\\)\nblockhost: 1 row"
  ARGS calc ${percentadd} --csv ${SHEETS}/mapped_pins.csv --pin=E1=price --pin E0=rate)
# A header without a pin's name lists what each pin is, and the option.
set(roles "for percentof, E0 is the value and E1 the percentage")
add_cli_test(spreadsheet.pins_named_otherwise NEEDS percentof EXIT 1 STDOUT_REGEX "^$"
  STDERR_REGEX "${header_hint}no column for the input pin\\(s\\) E0, E1: the header names each input pin \\(E0, E1\\), or --pin E0=COLUMN names the column that feeds one. ${roles}\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/mapped_pins.csv)
add_cli_test(spreadsheet.mapped_column_missing NEEDS percentof EXIT 1 STDOUT_REGEX "^$"
  STDERR_REGEX "${header_hint}no column \"cost\", which --pin E0=cost names. no column for the input pin\\(s\\) E1: [^\n]*. ${roles}\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/mapped_pins.csv --pin E0=cost)
# Of a library of no known block, what it says of itself: on Windows its
# version resource's description, of a shared object nothing.
if(WIN32)
  set(itself "as \"Percentage of a value: A = E0 \\* \\(E1 / 100\\)\"")
else()
  set(itself "in no words")
endif()
add_cli_test(spreadsheet.pins_of_unknown_library NEEDS percentof EXIT 1 IN ${COPIES_DIR}
  STDERR_REGEX "${header_hint}no column for the input pin\\(s\\) E0, E1: [^\n]*. what each input is, blockhost cannot say: the library is no block it knows, and describes itself ${itself}\n$"
  ARGS calc "库/块${CMAKE_SHARED_LIBRARY_SUFFIX}" --csv ${SHEETS}/mapped_pins.csv)
# A library named like a known block, with other pins, is not taken for it.
if("percentof" IN_LIST BLOCKS AND "fixedfactor" IN_LIST BLOCKS)
  set(MISNAMED_DIR ${CMAKE_CURRENT_BINARY_DIR}/misnamed)
  add_custom_target(misnamed_library ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MISNAMED_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:fixedfactor> ${MISNAMED_DIR}/${percentof}
    DEPENDS fixedfactor VERBATIM)
  if(WIN32)
    set(itself "as \"Fixed factor: A = E0 \\* 0.999, the input scaled by 0.999\"")
  endif()
  add_cli_test(spreadsheet.pins_of_misnamed_library NEEDS percentof EXIT 1 IN ${MISNAMED_DIR}
    STDERR_REGEX "${header_hint}no column for the input pin\\(s\\) E0: [^\n]*. what each input is, blockhost cannot say: the library has other pins than percentof, and describes itself ${itself}\n$"
    ARGS calc ${percentof} --csv ${SHEETS}/mapped_pins.csv)
endif()
# A known block whose definition does not say what each input is: its description.
add_cli_test(spreadsheet.pins_of_block_without_roles PROGRAM ${BLOCKHOST_FOR_TESTS} EXIT 1
  STDERR_REGEX "${header_hint}no column for the input pin\\(s\\) E0: [^\n]*. copy_input is \"Copy input: A = E0\"\n$"
  ARGS calc $<TARGET_FILE:copy_input> --csv ${SHEETS}/mapped_pins.csv)

# Options that cannot be carried out: before any row, with the help to read.
set(calc_help "blockhost calc --help")
add_usage_test(pin_without_equals ${calc_help} "--pin is PIN=COLUMN \\(E0=price\\), not E0"
  calc nosuch.dll --csv - --pin E0)
add_usage_test(units_row_value ${calc_help} "--units-row is auto, yes or no, not maybe"
  calc nosuch.dll --csv - --units-row maybe)
add_usage_test(decimal_comma_and_comma ${calc_help}
  "--decimal-comma takes another --delimiter than ,: a comma cannot separate both"
  calc nosuch.dll --csv - --decimal-comma --delimiter ,)
foreach(option "--decimal-comma" "--units-row=no" "--pin=E0=price")
  string(REGEX REPLACE "=.*" "" name "${option}")
  add_usage_test(${name}_without_csv ${calc_help} "${name} goes with --csv" calc nosuch.dll ${option} 1 2)
endforeach()
add_cli_test(usage.pin_of_no_pin NEEDS percentof EXIT 2 STDOUT_REGEX "^$"
  STDERR_REGEX "^blockhost: --pin E2=cost: the block has no input pin E2. its inputs are E0, E1. see ${calc_help}\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/mapped_pins.csv --pin E2=cost)
add_cli_test(usage.pin_twice NEEDS percentof EXIT 2 STDOUT_REGEX "^$"
  STDERR_REGEX "^blockhost: --pin maps E0 twice, to \"price\" and \"rate\". see ${calc_help}\n$"
  ARGS calc ${percentof} --csv ${SHEETS}/mapped_pins.csv --pin E0=price --pin E0=rate)
add_cli_test(usage.compare_pin_with_libraries NEEDS percentof EXIT 2 STDOUT_REGEX "^$"
  STDERR_REGEX "^blockhost: --pin reads a record, and OTHER is a library. see blockhost compare --help\n$"
  ARGS compare ${percentof} ${percentof} --pin E0=price)

# The picture: standard error says what it is drawn over and why; each
# panel counts its own missing values, and a refused row's inputs that were
# present are drawn (price has 2 cells without a value, rate 3, A 4).
set(SHOW_PLOT bash -c "\"$@\" >/dev/null || true && cat \"${SHEETS_OUT}/plot.svg\"" bash ${BLOCKHOST})
add_cli_test(spreadsheet.plot_counts_each_panel NEEDS percentof EXIT 0 PROGRAM ${SHOW_PLOT}
  STDOUT_REGEX ">input E0 \\(price\\)</tspan><tspan fill=\"#555\">  2 without a value</tspan>.*>input E1 \\(rate\\)</tspan><tspan fill=\"#555\">  3 without a value</tspan>.*>output A</tspan><tspan fill=\"#555\">  4 without a value</tspan>"
  STDERR_REGEX "\nblockhost: the plot is drawn over \"time\", the first column: it is carried through and holds a number in line 2, the first row drawn\n"
  ARGS calc ${percentof} --csv ${SHEETS}/empty_cells.csv --pin E0=price --pin E1=rate
    --plot ${SHEETS_OUT}/plot.svg)
set(drawn "blockhost: the plot is drawn over")
add_cli_test(spreadsheet.plot_after_units_row NEEDS percentof EXIT 0
  STDERR_REGEX "${drawn} \"time\", the first column: it is carried through and holds a number in line 3, the first row drawn\n"
  ARGS calc ${percentof} --csv ${SHEETS}/european_export.csv --decimal-comma --pin E0=price
    --pin E1=rate --plot ${SHEETS_OUT}/export.svg)
add_cli_test(spreadsheet.plot_first_column_a_pin NEEDS percentof EXIT 0
  STDERR_REGEX "\n${drawn} the row numbers: the first column, \"price\", feeds E0\n"
  ARGS calc ${percentof} --csv ${SHEETS}/mapped_pins.csv --pin E0=price --pin E1=rate
    --plot ${SHEETS_OUT}/mapped.svg)
file(WRITE ${SHEETS_OUT}/noted.csv "note,E0,E1\nstart,200,50\n")
add_cli_test(spreadsheet.plot_first_column_text NEEDS percentof EXIT 0
  STDERR_REGEX "^${drawn} the row numbers: the first column, \"note\", holds no number in line 2, the first row drawn\n"
  ARGS calc ${percentof} --csv ${SHEETS_OUT}/noted.csv --plot ${SHEETS_OUT}/noted.svg)
file(WRITE ${SHEETS_OUT}/header_only.csv "time,E0,E1\n")
add_cli_test(spreadsheet.plot_no_rows NEEDS percentof EXIT 0
  STDERR_REGEX "^blockhost: 0 row\\(s\\) read[^\n]*\n${drawn} the row numbers: there are no rows\n$"
  ARGS calc ${percentof} --csv ${SHEETS_OUT}/header_only.csv --plot ${SHEETS_OUT}/no_rows.svg)
add_cli_test(spreadsheet.plot_no_columns EXIT 0
  STDERR_REGEX "^${drawn} the row numbers: the header names no columns\n"
  ARGS calc $<TARGET_FILE:constant_source> --csv ${CMAKE_CURRENT_BINARY_DIR}/no_inputs.csv
    --plot ${SHEETS_OUT}/no_columns.svg)
add_cli_test(spreadsheet.compare_plot_of_libraries NEEDS percentof EXIT 0
  STDERR_REGEX "^${drawn} the calls, in the order compared: two libraries are compared on no signal\n"
  ARGS compare ${percentof} ${percentof} --seed 1 --plot ${SHEETS_OUT}/libraries.svg)

# compare reads a record as calc wrote it from a spreadsheet: the header's
# delimiter hinted at, the row of units passed over and said so, the
# columns mapped checked, the picture drawn over the time.
# add_record_test(NAME ARGS options... [EXIT n] [STDOUT_REGEX re] [STDERR_REGEX re]):
# the export recorded by calc into a file of the test's own, then compared
# with the options.
function(add_record_test name)
  cmake_parse_arguments(PARSE_ARGV 1 RECORD "" "EXIT;STDOUT_REGEX;STDERR_REGEX" "ARGS")
  set(record ${SHEETS_OUT}/${name}.csv)
  set(expect EXIT ${RECORD_EXIT})
  foreach(option STDOUT_REGEX STDERR_REGEX)
    if(DEFINED RECORD_${option})
      list(APPEND expect ${option} "${RECORD_${option}}")
    endif()
  endforeach()
  add_cli_test(spreadsheet.${name} NEEDS percentof ${expect}
    PROGRAM bash -c "blockhost=() && while [ \"$1\" != -- ] && blockhost+=(\"$1\") && shift\ndo :\ndone && shift && \"\${blockhost[@]}\" calc --bytes ${percentof} --csv ${SHEETS}/european_export.csv --decimal-comma --pin E0=price --pin E1=rate 2>/dev/null >${record} && \"\${blockhost[@]}\" compare ${percentof} ${record} \"$@\"" bash ${BLOCKHOST} --
    ARGS ${RECORD_ARGS})
endfunction()
add_record_test(compare_record_header_hint EXIT 1
  STDERR_REGEX "^blockhost: [^\n]*compare_record_header_hint.csv line 1: text after a quoted field. the header holds '.': see --delimiter"
  ARGS)
add_record_test(compare_record EXIT 0 STDOUT_REGEX "^9 results equal\n$"
  STDERR_REGEX "^blockhost: [^\n]*compare_record.csv line 2: a row of units \\(text, and nothing in the record's columns\\), not compared. --units-row no reads it as a row\n${drawn} \"time\", the first column: calc carried it through, and it holds a number in line 3, the first row compared\n$"
  ARGS --decimal-comma --pin E0=price --pin E1=rate --plot ${SHEETS_OUT}/record.svg)
add_record_test(compare_record_units_row_no EXIT 1
  STDERR_REGEX "compare_record_units_row_no.csv line 2: not a control word: \n$"
  ARGS --decimal-comma --units-row no)
add_record_test(compare_record_mapped_column_missing EXIT 1
  STDERR_REGEX "compare_record_mapped_column_missing.csv line 1: no column \"cost\", which --pin E0=cost names. ${roles}\n$"
  ARGS --decimal-comma --pin E0=cost --pin E1=rate)
add_cli_test(spreadsheet.compare_record_first_column_read NEEDS percentof EXIT 0
  PROGRAM bash -c "\"$@\" calc --bytes ${percentof} --csv ${SHEETS}/mapped_pins.csv --pin E0=price --pin E1=rate 2>/dev/null >${SHEETS_OUT}/mapped_record.csv && \"$@\" compare ${percentof} ${SHEETS_OUT}/mapped_record.csv --pin E0=price --pin E1=rate --plot ${SHEETS_OUT}/mapped_record.svg" bash ${BLOCKHOST}
  STDERR_REGEX "^${drawn} the row numbers: the first column is \"price\", one the record reads\n$"
  ARGS)
# compare --json gives each differing result's decimal beside its bytes too.
add_cli_test(spreadsheet.compare_json_decimals NEEDS percentof EXIT 1
  PROGRAM bash -c "\"$@\" calc --bytes ${percentof} --csv ${PROJECT_SOURCE_DIR}/examples/signal.csv 2>/dev/null | sed s/,3FFD9999999999999999,/,3FFD999999999999999A,/ >${SHEETS_OUT}/changed.csv && \"$@\" compare --json ${percentof} ${SHEETS_OUT}/changed.csv" bash ${BLOCKHOST}
  STDOUT_REGEX "\"library_gave\": \"A=3FFD9999999999999999\",\n +\"recorded_gave\": \"A=3FFD999999999999999A\",\n +\"library_gave_with_decimals\": \"A=3FFD9999999999999999 \\(0.299999999999999999984\\)\",\n +\"recorded_gave_with_decimals\": \"A=3FFD999999999999999A \\(0.300000000000000000011\\)\""
  ARGS)
