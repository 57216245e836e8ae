#!/usr/bin/env bash
# End-to-end checks of random-report, run as a separate process.
#
# usage: e2e.sh [--windows] CASE PROGRAM SEQUENCE [LAUNCHER...]
#
# PROGRAM is the built program, SEQUENCE the generator-sequence helper of
# the same build, and LAUNCHER what starts either (for a cross build, its
# emulator). --windows expects every line, on standard output and standard
# error, to end in CR LF, as a Windows text-mode stream writes it. Exits 0
# on pass, 1 on failure, 77 when the machine is too slow to set the case up.
set -uo pipefail

windows=false
line_end=$'\n'
if [[ ${1-} == --windows ]]; then
  windows=true
  line_end=$'\r\n'
  shift
fi
if (($# < 3)); then
  echo "usage: e2e.sh [--windows] CASE PROGRAM SEQUENCE [LAUNCHER...]" >&2
  exit 2
fi
case_name=$1 program_file=$2 sequence_file=$3
shift 3
program=("$@" "$program_file")
sequence=("$@" "$sequence_file")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# skip REASON: the test could not set up what it needs, which says nothing
# of the program: ctest reports it as skipped (SKIP_RETURN_CODE).
skip() {
  echo "SKIP: $*" >&2
  exit 77
}

# run NAME [ARG...]: runs the program with no input, leaving NAME.out,
# NAME.err and the exit status in $status.
run() {
  local name=$1
  shift
  "${program[@]}" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  status=$?
}

expect_clean_exit() {
  local name=$1
  ((status == 0)) || fail "$name: exit status $status, expected 0"
  [[ ! -s $work/$name.err ]] || fail "$name: standard error is not empty: $(<"$work/$name.err")"
}

# Checks the line ends for the target and leaves the report with bare LFs
# in NAME.txt.
normalise_line_ends() {
  local name=$1 out=$work/$1.out
  [[ -s $out ]] || fail "$name: no output"
  [[ $(tail -c 1 "$out" | od -An -c | tr -d ' ') == '\n' ]] ||
    fail "$name: the last line has no line end"
  if $windows; then
    # Every LF must follow a CR, and every CR must precede an LF.
    if LC_ALL=C grep -q $'[^\r]$' "$out" || LC_ALL=C grep -q '^$' "$out"; then
      fail "$name: a line ends in a bare LF"
    fi
    LC_ALL=C tr -d '\r' <"$out" >"$work/$name.txt"
    (($(tr -cd '\r' <"$out" | wc -c) == $(tr -cd '\n' <"$out" | wc -c))) ||
      fail "$name: a CR stands outside a CR LF line end"
  else
    ! LC_ALL=C grep -q $'\r' "$out" || fail "$name: the output holds a CR"
    cp "$out" "$work/$name.txt"
  fi
}

# Checks the whole report byte for byte: the expected report is rebuilt
# from the drawn values on its second line.
check_report() {
  local name=$1 report=$work/$1.txt values
  values=$(sed -n 2p "$report")
  [[ $values =~ ^((0|[1-9][0-9]{0,2})\ ){100}$ ]] ||
    fail "$name: line 2 is not 100 values from 0 to 999, each followed by one space: '$values'"
  awk 'NR == 2 {
         print "Wylosowane liczby to: "
         print $0
         print ""
         print "Liczby zlozone z dwoch roznych cyfr: "
         for (i = 1; i <= NF; i++)
           if (length($i) == 2 && substr($i, 1, 1) != substr($i, 2, 1))
             print $i " "
       }' "$report" >"$work/$name.expected"
  cmp -s "$report" "$work/$name.expected" || {
    diff -u "$work/$name.expected" "$report" >&2
    fail "$name: the report differs from the one its drawn values call for"
  }
}

# earliest_second: the earliest second that the program's clock may read
# now. time() reads the kernel's coarse clock, which may lag the one date
# reads by a tick (a few milliseconds): just after a second begins, it may
# still give the second before. 50 ms covers any tick.
earliest_second() {
  local now
  now=$(date +%s%N)
  echo $(((now - 50000000) / 1000000000))
}

# Runs the program twice, the second time with the given arguments, until
# both runs fall within one second of the clock; their reports must match.
expect_same_report_within_a_second() {
  local attempt start end
  for attempt in 1 2 3 4 5; do
    start=$(earliest_second)
    run first
    expect_clean_exit first
    run second "$@"
    expect_clean_exit second
    end=$(date +%s)
    if ((start == end)); then
      cmp -s "$work/first.out" "$work/second.out" ||
        fail "two runs within one second wrote different reports (arguments: $*)"
      return
    fi
    # Past the second's edge, where the next attempt would likely fall too.
    sleep 0.1
  done
  skip "could not start two runs within one second in $attempt attempts: the machine is too slow for this test"
}

# expect_write_error REASON: exit status 1 and the one line naming REASON on
# standard error. Under Wine, msvcrt learns no errno of its own for a full
# file or a broken pipe (it says "Invalid argument"), so there REASON may be
# "any": then the line must still be there, with some reason.
expect_write_error() {
  local reason=$1 said
  ((status == 1)) || fail "exit status $status, expected 1"
  said=$(<"$work/failed.err")
  if [[ $reason == any ]]; then
    [[ $(wc -l <"$work/failed.err") == 1 && $(tail -c ${#line_end} "$work/failed.err" | od -An -tx1) == $(printf '%s' "$line_end" | od -An -tx1) &&
      $said =~ ^random-report:\ write\ error:\ .+ ]] ||
      fail "standard error is '$said', expected the one line 'random-report: write error: <reason>'"
    return
  fi
  printf 'random-report: write error: %s%s' "$reason" "$line_end" >"$work/failed.expected"
  cmp -s "$work/failed.err" "$work/failed.expected" ||
    fail "standard error is '$said', expected the one line '$(<"$work/failed.expected")'"
}

# expect_values_of_a_second NAME START END: line 2 of NAME is what the
# generator gives for one of the seconds from START to END, each value
# taken modulo 1000.
expect_values_of_a_second() {
  local name=$1 start=$2 end=$3 values second
  values=$(sed -n 2p "$work/$name.txt")
  for ((second = start; second <= end; second++)); do
    [[ $("${sequence[@]}" "$second" </dev/null | tr -d '\r' | awk '{ printf "%d ", $1 % 1000 }') == "$values" ]] &&
      return
  done
  fail "$name: line 2 is not the generator's sequence for any second from $start to $end: '$values'"
}

case $case_name in
report)
  run report
  expect_clean_exit report
  normalise_line_ends report
  check_report report
  ;;
seeded-from-clock)
  start=$(earliest_second)
  run report
  end=$(date +%s)
  expect_clean_exit report
  normalise_line_ends report
  expect_values_of_a_second report "$start" "$end"
  ;;
same-second)
  expect_same_report_within_a_second
  ;;
arguments-ignored)
  expect_same_report_within_a_second --help -n 5 extra
  normalise_line_ends second
  check_report second
  ;;
write-error-full)
  "${program[@]}" </dev/null >/dev/full 2>"$work/failed.err"
  status=$?
  expect_write_error "No space left on device"
  ;;
write-error-closed)
  "${program[@]}" </dev/null >&- 2>"$work/failed.err"
  status=$?
  expect_write_error "Bad file descriptor"
  ;;
write-error-file-too-large)
  # The file holds 1000 bytes of a 1024-byte limit, so the header still fits
  # and the line of values crosses it.
  head -c 1000 /dev/zero >"$work/limited.out"
  (
    ulimit -f 1
    trap '' XFSZ
    exec "${program[@]}" </dev/null >>"$work/limited.out" 2>"$work/failed.err"
  )
  status=$?
  expect_write_error "$($windows && echo any || echo "File too large")"
  [[ $(tail -c +1001 "$work/limited.out" | tr -d '\r' | head -n 1) == "Wylosowane liczby to: " ]] ||
    fail "the header before the limit did not reach the file"
  ;;
write-error-broken-pipe)
  # A pipe whose reader is gone before the program starts.
  mkfifo "$work/pipe"
  exec {reader}<>"$work/pipe" {writer}>"$work/pipe"
  exec {reader}<&-
  (
    trap '' PIPE
    exec "${program[@]}" </dev/null >&"$writer" 2>"$work/failed.err"
  )
  status=$?
  exec {writer}>&-
  expect_write_error "$($windows && echo any || echo "Broken pipe")"
  ;;
*)
  echo "e2e.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac
echo "PASS: $case_name"
