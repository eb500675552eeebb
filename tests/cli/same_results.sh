#!/bin/bash
# A signal as a spreadsheet writes it (a byte-order mark, ';' between the
# fields, CRLF, a time column and a note carried through, the input pins in
# another order) gives the same results, bit for bit, as the plain file of
# the same rows, with each of its lines carried through as it was.
#
#   same_results.sh LIBRARY PLAIN.csv SPREADSHEET.csv BLOCKHOST...
set -euo pipefail
library=$1 plain=$2 spreadsheet=$3
shift 3
# What calc adds to each line: the output, the bytes, the control word and
# the error, as comma-separated text.
added() { rev | cut -d "$1" -f 1-6 | rev | tr "$1" ,; }

plain_out=$("$@" calc --bytes "$library" --csv "$plain" 2>/dev/null | tr -d '\r')
spreadsheet_out=$("$@" calc --bytes "$library" --csv "$spreadsheet" --delimiter ';' 2>/dev/null |
  tr -d '\r')
mapfile -t given < <(sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$spreadsheet")
mapfile -t lines <<<"$spreadsheet_out"
problems=()
if [ "$(added , <<<"$plain_out")" != "$(added ';' <<<"$spreadsheet_out")" ]; then
  problems+=("the results differ from the plain file's")
fi
if [ "${lines[0]}" != "time;E1;note;E0;A;E0 bytes;E1 bytes;A bytes;control word;error" ]; then
  problems+=("header: ${lines[0]}")
fi
if [ "${#lines[@]}" -ne $((${#given[@]} + 1)) ]; then
  problems+=("${#lines[@]} lines for ${#given[@]} given and the record's last")
fi
for i in "${!given[@]}"; do
  case "${lines[$i]}" in
  "${given[$i]};"*) ;;
  *) problems+=("line $((i + 1)) is not carried through: ${lines[$i]}") ;;
  esac
done
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}" "--- plain" "$plain_out" "--- spreadsheet" "$spreadsheet_out"
  exit 1
fi
