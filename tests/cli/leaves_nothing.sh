#!/bin/sh
# Runs COMMAND and exits with its status, unless a process it leaves behind
# still names LIBRARY in its command line or has it mapped: then exit 99,
# with those processes ended and named on standard error.
#
#   leaves_nothing.sh LIBRARY COMMAND...
library=$1
shift
"$@"
status=$?
left=
for process in /proc/[0-9]*; do
  pid=${process#/proc/}
  # Not this script nor the one that runs it, whose arguments name it too.
  [ "$pid" = $$ ] || [ "$pid" = "$PPID" ] && continue
  if grep -qsF "$library" "$process/cmdline" "$process/maps"; then
    left="$left $pid ($(tr '\0' ' ' <"$process/cmdline" 2>/dev/null))"
    kill -9 "$pid" 2>/dev/null
  fi
done
if [ -n "$left" ]; then
  echo "left running:$left" >&2
  exit 99
fi
exit "$status"
