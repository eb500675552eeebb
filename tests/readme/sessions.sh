#!/bin/bash
# Runs the terminal sessions of a Markdown file as a reader would: every
# "$ command" line of its ```console blocks, in order, in one shell started
# in ROOT, and compares what each prints (standard output and error together,
# as a terminal shows them) with the lines shown under it. A command must exit
# with 0 (a session shows a failing one as `...; echo "exit status $?"`).
# In a shown line "…" stands for any text; ROOT in what a command prints is
# shown as /home/you/blocks (Z:\home\you\blocks as Wine names it), and a
# Windows program's line ends as a terminal shows them.
#
#   sessions.sh MARKDOWN ROOT
set -euo pipefail
markdown=$1
root=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sessions as a script: each command behind a marker line, its expected
# lines in a file of its own.
script=$work/script.sh
count=0
in_session=0
line_number=0
{
  echo "cd $(printf %q "$root")"
  while IFS= read -r line || [[ -n $line ]]; do
    line_number=$((line_number + 1))
    if ((in_session == 0)); then
      [[ $line == '```console' ]] && in_session=1
      continue
    fi
    if [[ $line == '```' ]]; then
      in_session=0
      continue
    fi
    if [[ $line == '$ '* ]]; then
      count=$((count + 1))
      echo "$line_number" >"$work/line.$count"
      : >"$work/expected.$count"
      printf 'printf "\\036%d\\n"\n' "$count"
      printf '{ %s\n} </dev/null 2>&1\n' "${line#\$ }"
      printf 'printf "\\036status %d %%s\\n" "$?"\n' "$count"
    elif ((count > 0)); then
      printf '%s\n' "$line" >>"$work/expected.$count"
    else
      echo "readme_sessions: $markdown line $line_number: output before any command" >&2
      exit 1
    fi
  done <"$markdown"
} >"$script"
if ((count == 0)); then
  echo "readme_sessions: $markdown has no console session" >&2
  exit 1
fi

bash "$script" >"$work/output" 2>&1 || true
wine_root="Z:${root//\//\\}"
# Split the output at the markers, with ROOT shown as the file shows it.
# The paths reach awk through its environment: -v would take the backslashes
# of Wine's form (Z:\tmp\...) for escapes.
SESSION_DIR=$work SESSION_ROOT=$root SESSION_WINE_ROOT=$wine_root awk '
  BEGIN { dir = ENVIRON["SESSION_DIR"]; root = ENVIRON["SESSION_ROOT"]; wine_root = ENVIRON["SESSION_WINE_ROOT"] }
  function shown(text,   at) {
    while ((at = index(text, wine_root)) > 0)
      text = substr(text, 1, at - 1) "Z:\\home\\you\\blocks" substr(text, at + length(wine_root))
    while ((at = index(text, root)) > 0)
      text = substr(text, 1, at - 1) "/home/you/blocks" substr(text, at + length(root))
    return text
  }
  /^\036status / { split($0, field, " "); print field[3] > (dir "/status." field[2]); next }
  /^\036[0-9]+$/ { current = dir "/actual." substr($0, 2); printf "" > current; next }
  { sub(/\r$/, ""); if (current != "") print shown($0) > current }
' "$work/output"

# One shown line against one printed line: "…" matches any text.
matches() {
  local pattern=$1 text=$2
  [[ $pattern != *…* ]] && { [[ $pattern == "$text" ]]; return; }
  local first=${pattern%%…*} rest=${pattern#*…}
  [[ $text == "$first"* ]] || return 1
  text=${text#"$first"}
  while [[ $rest == *…* ]]; do
    local part=${rest%%…*}
    rest=${rest#*…}
    [[ $text == *"$part"* ]] || return 1
    text=${text#*"$part"}
  done
  [[ $text == *"$rest" ]]
}

failures=0
for ((n = 1; n <= count; n++)); do
  where="$markdown line $(cat "$work/line.$n")"
  if [[ ! -f $work/status.$n ]]; then
    echo "FAIL $where: the session ended before this command"
    failures=$((failures + 1))
    break
  fi
  status=$(cat "$work/status.$n")
  mapfile -t expected <"$work/expected.$n"
  mapfile -t actual <"$work/actual.$n"
  problem=""
  if [[ $status != 0 ]]; then
    problem="exit status $status"
  elif ((${#expected[@]} != ${#actual[@]})); then
    problem="${#actual[@]} line(s) printed, ${#expected[@]} shown"
  else
    for ((i = 0; i < ${#expected[@]}; i++)); do
      if ! matches "${expected[i]}" "${actual[i]}"; then
        problem="line $((i + 1)) differs"
        break
      fi
    done
  fi
  if [[ -n $problem ]]; then
    failures=$((failures + 1))
    echo "FAIL $where: $problem"
    echo "--- shown"
    ((${#expected[@]} == 0)) || printf '%s\n' "${expected[@]}"
    echo "--- printed"
    ((${#actual[@]} == 0)) || printf '%s\n' "${actual[@]}"
  fi
done
echo "$count command(s), $failures failed"
((failures == 0))
