#!/bin/bash
# Checks a copy of SOUND while another process keeps swapping the copy's
# path for OTHER and back, for ROUNDS checks. A check may fail or pass, but
# one that passes must not have run OTHER's code, which says so on standard
# error ("says_it_ran loaded") when it is loaded; exit 1 with that round's
# report where one did.
#
#   swapped_twice.sh BLOCKHOST SOUND OTHER FOLDER ROUNDS
set -u
blockhost=$1 sound=$2 other=$3 folder=$4 rounds=$5
mkdir -p "$folder"
cd "$folder" || exit 2
for ((round = 1; round <= rounds; ++round)); do
  rm -f stop held.so
  cp "$sound" block.so && cp "$other" other.so || exit 2
  (
    # Each rename replaces the path at once: it always names a library.
    while [[ ! -e stop ]]; do
      ln -f block.so held.so && mv -f other.so block.so
      ln -f block.so other.so && mv -f held.so block.so
    done
  ) &
  swapper=$!
  "$blockhost" check --block percentof "$folder/block.so" >report.txt 2>&1
  status=$?
  touch stop
  wait "$swapper"
  if ((status == 0)) && grep -q "says_it_ran loaded" report.txt; then
    echo "round $round: exit 0, though the other file's code ran:" >&2
    cat report.txt >&2
    exit 1
  fi
done
echo "$rounds checks, each either failed or ran only the file it checked"
