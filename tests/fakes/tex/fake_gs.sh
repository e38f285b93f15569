#!/bin/sh
# A stand-in for Ghostscript in tests, linked as "gs". Its working folder is
# the export folder; FAKE_GS_MODE (environment) picks what it does:
#   small (default)  write a 20-byte PDF as output.pdf
#   large            write output.pdf larger than input.pdf
#   fail             exit with status 1
#   garbage          write output.pdf that is not a PDF
#   hang             record its start in FAKE_GS_STARTED, then never end
[ -n "$FAKE_GS_ARGS" ] && echo "$*" > "$FAKE_GS_ARGS"
case "${FAKE_GS_MODE:-small}" in
  small) printf '%%PDF-1.5 optimized\n' > output.pdf ;;
  large) cat input.pdf input.pdf > output.pdf ;;
  fail) exit 1 ;;
  garbage) printf 'not a pdf' > output.pdf ;;
  hang) : > "$FAKE_GS_STARTED"; while :; do sleep 1; done ;;
esac
exit 0
