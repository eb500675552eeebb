#!/bin/bash
# Runs a copy of one script of tools/ in a tree that holds only tools/ and
# README.md (which readme-examples rewrites), with nothing on PATH but sed
# (which prints the help) and dirname (tools/test finds the root first), and
# checks how it ended, what it printed and that the tree is as it was, byte
# for byte: a script that shows its help or refuses its command line starts
# no build, no Wine and no benchmark, and writes nothing.
#
#   script_use.sh SOURCE_DIR NAME help
#   script_use.sh SOURCE_DIR NAME refuses MESSAGE [ARGUMENT...]
#
# help runs NAME --help and NAME -h: exit 0, nothing on standard error, and
# on standard output the comment block at the top of the script (the lines
# after #! up to the first that is no comment), which starts with a sentence
# and holds the usage line "  tools/NAME ...". refuses runs NAME ARGUMENT...:
# exit 2, nothing on standard output, and on standard error the one line
# "tools/NAME: MESSAGE; see tools/NAME --help".
set -euo pipefail
source_dir=$1 name=$2 mode=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/home" "$root/tmp" "$work/bin"
cp -a "$source_dir/tools" "$root/tools"
cp -a "$source_dir/README.md" "$root/README.md"
for command in sed dirname; do
  ln -s "$(command -v "$command")" "$work/bin/$command"
done

snapshot() (
  cd "$root"
  find . -printf '%y %m %s %T@ %p\n' | sort
  find . -type f -exec sha256sum {} + | sort
)

problems=()
# run ARGUMENT...: NAME's exit status in status, its output in out and err.
run() {
  status=0
  (cd "$root" && timeout 60 env -i PATH="$work/bin" HOME="$root/home" TMPDIR="$root/tmp" \
    "$root/tools/$name" "$@" </dev/null >"$work/out" 2>"$work/err") || status=$?
}
# same WHAT FILE TEXT: FILE holds TEXT's lines, each ended (nothing if TEXT is "").
same() {
  if [[ -n $3 ]]; then printf '%s\n' "$3"; fi >"$work/expected"
  cmp -s "$work/expected" "$2" || problems+=("$1 differs, expected (<) and got (>):
$(diff "$work/expected" "$2" || true)")
}

before=$(snapshot)
case "$mode" in
help)
  usage=$(awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$source_dir/tools/$name")
  [[ $usage =~ ^[A-Z] ]] || problems+=("tools/$name: the comment at the top starts with no sentence")
  grep -qE "^  tools/$name( |\$)" <<<"$usage" ||
    problems+=("tools/$name: the comment at the top has no usage line '  tools/$name ...'")
  for option in --help -h; do
    run "$option"
    ((status == 0)) || problems+=("tools/$name $option: exit status $status, expected 0")
    same "tools/$name $option: standard output (the comment at the top)" "$work/out" "$usage"
    same "tools/$name $option: standard error" "$work/err" ""
  done
  ;;
refuses)
  message=$1
  shift
  run "$@"
  ((status == 2)) || problems+=("tools/$name $*: exit status $status, expected 2")
  same "tools/$name $*: standard output" "$work/out" ""
  same "tools/$name $*: standard error" "$work/err" "tools/$name: $message; see tools/$name --help"
  ;;
*)
  echo "script_use.sh: no mode '$mode'" >&2
  exit 2
  ;;
esac
after=$(snapshot)
[[ $before == "$after" ]] || problems+=("the tree changed:
$(diff <(echo "$before") <(echo "$after") || true)")

if ((${#problems[@]})); then
  printf '%s\n' "${problems[@]}" >&2
  exit 1
fi
