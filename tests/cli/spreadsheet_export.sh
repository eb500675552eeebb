#!/bin/bash
# A signal as a European spreadsheet exports it (a byte-order mark, CRLF,
# ';' between the fields, decimal commas, quoted names and a quoted number,
# a row of units, a time column and a note, the pins' columns named
# otherwise) gives, with --decimal-comma and --pin, the same result bytes as
# the plain file of the same rows, with each of its lines carried through as
# it was; compare finds each record equal to the library that wrote it, and
# a result changed by one unit, with its decimal beside its bytes.
#
#   spreadsheet_export.sh LIBRARY PLAIN.csv EXPORT.csv WORK BLOCKHOST...
set -euo pipefail
library=$1 plain=$2 export=$3 work=$4
shift 4
mkdir -p "$work"
mapping=(--pin E0=price --pin E1=rate)
# What calc adds to each line: the output, the bytes, the control word and
# the error, as comma-separated text with decimal points.
added() { rev | cut -d "$1" -f 1-6 | rev | tr "$1" '\n' | sed 's/^\([-0-9]*\),/\1./' | paste -sd ,; }
each_added() { while IFS= read -r line; do added "$1" <<<"$line"; done; }

"$@" calc --bytes "$library" --csv "$plain" 2>/dev/null | tr -d '\r' >"$work/plain.csv"
"$@" calc --bytes "$library" --csv "$export" --decimal-comma "${mapping[@]}" 2>"$work/errors" |
  tr -d '\r' >"$work/export.csv"
mapfile -t given < <(sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$export")
mapfile -t lines <"$work/export.csv"
problems=()
# The header and the row of units are no rows: the rest are the plain
# file's rows, and the record's last line.
if [ "$(each_added , <"$work/plain.csv" | sed 1d)" != "$(each_added ';' <"$work/export.csv" | sed 1,2d)" ]; then
  problems+=("the results differ from the plain file's")
fi
if [ "${lines[0]}" != '"time";"price";"note";"rate";A;E0 bytes;E1 bytes;A bytes;control word;error' ]; then
  problems+=("header: ${lines[0]}")
fi
if [ "${lines[1]}" != "${given[1]};;;;;;" ]; then
  problems+=("the row of units: ${lines[1]}")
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
if ! grep -q '^blockhost: column "price" feeds E0 (the value), column "rate" feeds E1 (the percentage)' "$work/errors"; then
  problems+=("no line says which column feeds which pin")
fi

# Each record compares equal with the library that wrote it; one result a
# unit higher (10.5 x 3 %) is found, with its line and its decimal.
rows=$((${#given[@]} - 2))
for record in plain export; do
  options=()
  [ $record = export ] && options=(--decimal-comma "${mapping[@]}")
  if ! compared=$("$@" compare "$library" "$work/$record.csv" "${options[@]}" 2>&1 | tr -d '\r') ||
    [[ $compared != *"$rows results equal" ]]; then
    problems+=("compare of the $record record: $compared")
  fi
done
sed 's/;3FFDA147AE147AE147AE;/;3FFDA147AE147AE147AF;/' "$work/export.csv" >"$work/changed.csv"
compared=$("$@" compare "$library" "$work/changed.csv" --decimal-comma 2>/dev/null | tr -d '\r') || true
expected="1 of $rows results differ
line 4, 64-bit precision, rounding nearest, exceptions masked (0x037F), E0=4002A800000000000000 E1=4000C000000000000000:
  $library gave A=3FFDA147AE147AE147AE (0,314999999999999999998)
  $work/changed.csv gave A=3FFDA147AE147AE147AF (0,315000000000000000025)"
if [ "$compared" != "$expected" ]; then
  problems+=("the changed record: $compared")
fi
if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}" "--- plain" "$(cat "$work/plain.csv")" "--- export" \
    "$(cat "$work/export.csv")" "--- standard error" "$(cat "$work/errors")"
  exit 1
fi
