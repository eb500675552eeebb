# readme_code_block(TEXT MARKER OUTPUT): the code block that MARKER (a line
# of TEXT that ends with its opening fence) introduces, up to its closing
# fence: its lines, the last newline included, in OUTPUT.
function(readme_code_block text marker output)
  string(FIND "${text}" "${marker}" at)
  string(LENGTH "${marker}" length)
  math(EXPR start "${at} + ${length}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} code)
  set(${output} "${code}" PARENT_SCOPE)
endfunction()
