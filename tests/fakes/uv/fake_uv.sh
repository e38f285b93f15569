#!/bin/sh
# A stand-in for uv in tests: the program inside our fake release archives,
# and the uv that makes project environments. It appends each call to
# FAKE_UV_LOG ("uv <args>"; for venv also "cwd=<folder>", for pip also
# "VIRTUAL_ENV=<value>").
#   --version            prints "uv 0.0.0 (fake)"; FAKE_UV_VERSION_EXIT sets its status
#   venv --seed VENV     by FAKE_UV_VENV:
#                          python (default)  real Debian Python: python3 -m venv VENV
#                          fail              "boom" on stderr, status 1
#                          no-ensurepip      python3 -m venv --without-pip VENV, then a
#                                            bin/python whose ensurepip fails
#                          hang              never ends (until killed)
#   pip ARGS...          records its arguments and VIRTUAL_ENV, prints "fake uv pip"
[ -n "$FAKE_UV_LOG" ] && echo "uv $*" >> "$FAKE_UV_LOG"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
case "$1" in
  --version)
    echo "uv 0.0.0 (fake)"
    exit "${FAKE_UV_VERSION_EXIT:-0}"
    ;;
  venv)
    venv=$3
    [ -n "$FAKE_UV_LOG" ] && echo "cwd=$PWD" >> "$FAKE_UV_LOG"
    case "${FAKE_UV_VENV:-python}" in
      fail) echo boom >&2; exit 1 ;;
      hang) while :; do sleep 1; done ;;
      no-ensurepip)
        "$python" -m venv --without-pip "$venv" || exit 1
        rm -f "$venv/bin/python"
        printf '#!/bin/sh\n[ "$2" = ensurepip ] && exit 1\nexec %s "$@"\n' "$python" > "$venv/bin/python"
        chmod 755 "$venv/bin/python"
        ;;
      *) exec "$python" -m venv "$venv" ;;
    esac
    ;;
  pip)
    [ -n "$FAKE_UV_LOG" ] && echo "VIRTUAL_ENV=$VIRTUAL_ENV" >> "$FAKE_UV_LOG"
    echo "fake uv pip"
    ;;
esac
exit 0
