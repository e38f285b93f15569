#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lumora needs.
# Idempotent: quiet when everything is already present.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config git
  libgit2-dev libcurl4-openssl-dev libarchive-dev nlohmann-json3-dev
  libbrotli-dev libssl-dev uuid-dev zlib1g-dev libgtest-dev libgmock-dev
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # desktop host and its end-to-end tests
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth imagemagick
  # a private session bus for the fake settings portal and the one-application-per-data-folder test; reading the clipboard
  dbus-daemon xclip
  # a real file drag between windows in the end-to-end tests
  xdotool
  # the page shows Chinese text; its bundled fonts have no CJK glyphs
  fonts-wqy-microhei
  # front end
  nodejs npm
  # TeX Live and the PDF tools the compile pipeline drives
  texlive-latex-base texlive-latex-recommended texlive-latex-extra
  texlive-bibtex-extra biber texlive-xetex texlive-luatex texlive-binaries ghostscript
  # what everyday documents load: Zapf Dingbats and the other standard fonts
  # (hyperref under xelatex needs them), TikZ, siunitx and the algorithms;
  # the Type 1 fonts of the T1 encoding (without them a document with T1
  # fonts gets bitmap fonts, made at length on its first compile); the plain
  # TeX macros other packages load (newtxmath needs binhex.tex)
  texlive-fonts-recommended texlive-pictures texlive-science cm-super texlive-plain-generic
  # the PDF benchmark's baseline renderer (mutool)
  mupdf-tools
  # the real-document tests: the KOMA-Script guide loads babel's German, and the
  # synctex tool's library is the reference its jumps are compared with
  texlive-lang-german libsynctex-dev
  # the LaTeX benchmark's baseline for the edit-compile loop
  latexmk
  # what the built-in templates load (acmart and IEEEtran, siunitx and algorithmic,
  # TikZ, Latin Modern); texlive-fonts-extra (1.4 GB) is left to
  # scripts/build-template-examples.sh
  texlive-publishers lmodern
  # cloud sync: the keyring, and what its tests and benchmark compare against
  libsecret-1-dev libsecret-tools gnome-keyring zip unzip curl
  # environment tests: Python's venv, our loopback HTTPS server and its test CA, a private session bus
  python3 python3-venv openssl dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere on a developer machine: a working node counts.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then
    continue
  fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
