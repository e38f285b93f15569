#!/bin/sh
# A stand-in for the TeX engines, bibliography tools and makeindex in tests.
# Linked under the name of the program it plays (pdflatex, xelatex, lualatex,
# bibtex, biber, makeindex); it records each call and does what the file
# "fake.env" in its working folder says, per engine pass:
#   PASS<n>_EXIT     exit status of engine pass n (default 0)
#   PASS<n>_PDF      0: write no PDF (default: PASS<n>_PDFTEXT as <stem>.pdf)
#   PASS<n>_PDFTEXT  the PDF's content (default "%PDF-1.5 fake")
#   PASS<n>_BCF      1: write <stem>.bcf (a biblatex control file) holding
#                    PASS<n>_BCFTEXT (default "control")
#   PASS<n>_BIBDATA  1: write \bibdata into <stem>.aux
#   PASS<n>_AUX      more lines of <stem>.aux
#   PASS<n>_IDX      write <stem>.idx with this text (and name it in the log
#                    as TeX does: \openout3 = `<stem>.idx'.)
#   PASS<n>_LOG      text of <stem>.log (default "fake log")
#   PASS<n>_STDERR, PASS<n>_STDOUT   what the pass prints
#   PASS<n>_WAIT     wait until this file exists (records "wait" first)
#   PASS<n>_HANG     1: never end (until killed)
#   BIBTEX_EXIT, BIBER_EXIT, BIBTEX_STDERR, BIBER_STDERR,
#   MAKEINDEX_EXIT, MAKEINDEX_STDERR
#   RECORDER=1       keep a file record (<stem>.fls) as -recorder does, and
#                    log "No file <stem>.aux." when there was none to read;
#                    the record names OUTSIDE (default: this script) as a
#                    file read from outside the working folder; an empty
#                    <stem>.synctex.gz is written beside the PDF
# The tools write their output from their input (the .bbl from the control
# file or the auxiliary file's lines, the .ind from the .idx), so that it
# changes when what they read does.
# FAKE_TEX_LOG (environment) names the file each call is appended to;
# FAKE_TEX_NICE, one each call's niceness is appended to.
tool=$(basename "$0")
main=
for arg; do main=$arg; done
[ -n "$FAKE_TEX_LOG" ] && echo "$tool $*" >> "$FAKE_TEX_LOG"
[ -n "$FAKE_TEX_NICE" ] && nice >> "$FAKE_TEX_NICE"
[ -f fake.env ] && . ./fake.env

case "$tool" in
  bibtex|biber|makeindex)
    upper=$(echo "$tool" | tr a-z A-Z)
    eval "code=\${${upper}_EXIT:-0}; err=\${${upper}_STDERR:-}"
    [ -n "$err" ] && printf '%s\n' "$err" >&2
    case "$tool" in
      biber) { echo "bbl"; cat "$main.bcf" 2>/dev/null; } > "$main.bbl" ;;
      bibtex) { echo "bbl"; cat "$main.aux" 2>/dev/null; } > "$main.bbl" ;;
      makeindex)
        out=
        prev=
        for arg; do [ "$prev" = -o ] && out=$arg; prev=$arg; done
        { echo "ind"; cat "$main"; } > "$out"
        ;;
    esac
    exit "$code"
    ;;
esac

stem=$(basename "$main")
stem=${stem%.*}
n=$(cat .fake-pass 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > .fake-pass
eval "code=\${PASS${n}_EXIT:-0}; pdf=\${PASS${n}_PDF:-1}; bcf=\${PASS${n}_BCF:-0}; bibdata=\${PASS${n}_BIBDATA:-0}"
eval "log=\${PASS${n}_LOG-fake log}; err=\${PASS${n}_STDERR:-}; out=\${PASS${n}_STDOUT:-}"
eval "bcftext=\${PASS${n}_BCFTEXT-control}; aux=\${PASS${n}_AUX:-}; idx=\${PASS${n}_IDX-}; has_idx=\${PASS${n}_IDX+1}"
eval "wait_for=\${PASS${n}_WAIT:-}; hang=\${PASS${n}_HANG:-0}; pdftext=\${PASS${n}_PDFTEXT-%PDF-1.5 fake}"

if [ -n "$wait_for" ]; then
  [ -n "$FAKE_TEX_LOG" ] && echo "wait $n" >> "$FAKE_TEX_LOG"
  while [ ! -e "$wait_for" ]; do sleep 0.02; done
fi
if [ "$hang" = 1 ]; then
  [ -n "$FAKE_TEX_LOG" ] && echo "hang $n" >> "$FAKE_TEX_LOG"
  while :; do sleep 1; done
fi
had_aux=; [ -f "$stem.aux" ] && had_aux=1
had_bbl=; [ -f "$stem.bbl" ] && had_bbl=1
printf '%s' "$log" > "$stem.log"
if [ "${RECORDER:-0}" = 1 ]; then
  {
    echo "PWD $(pwd)"
    echo "INPUT $main"
    echo "INPUT ${OUTSIDE:-$0}"
    [ -n "$had_aux" ] && echo "INPUT $stem.aux"
    [ -n "$had_bbl" ] && echo "INPUT $stem.bbl"
    echo "OUTPUT $stem.log"
    echo "OUTPUT $stem.aux"
    echo "OUTPUT $stem.pdf"
  } > "$stem.fls"
  [ -z "$had_aux" ] && printf '\nNo file %s.aux.\n' "$stem" >> "$stem.log"
  gzip -c < /dev/null > "$stem.synctex.gz"
fi
if [ -n "$has_idx" ]; then
  printf '%s' "$idx" > "$stem.idx"
  printf '\n\\openout3 = `%s.idx'"'"'.\n' "$stem" >> "$stem.log"
fi
[ "$bcf" = 1 ] && printf '%s\n' "$bcftext" > "$stem.bcf"
if [ "$bibdata" = 1 ]; then printf '\\relax\n\\bibdata{refs}\n' > "$stem.aux"; else printf '\\relax\n' > "$stem.aux"; fi
[ -n "$aux" ] && printf '%s\n' "$aux" >> "$stem.aux"
[ "$pdf" = 1 ] && printf '%s' "$pdftext" > "$stem.pdf"
[ -n "$err" ] && printf '%s\n' "$err" >&2
[ -n "$out" ] && printf '%s\n' "$out"
[ -n "$FAKE_TEX_LOG" ] && echo "done $n" >> "$FAKE_TEX_LOG"
exit "$code"
