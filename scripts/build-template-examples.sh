#!/usr/bin/env bash
# Rebuilds the pre-rendered previews of the built-in templates
# (web/public/examples/<id>/) from their sources with TeX Live's pdfLaTeX.
# The PDFs are committed: run this after changing a template's sample.
#
# Nine previews show the template's sample as it is; paper-standard,
# presentation-beamer and book-standard keep a short skeleton of their own in
# web/public/examples/<id>/main.tex, and blank gets one empty page.
#
# Usage: scripts/build-template-examples.sh [id...]   (all 13 by default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
content="$root/web/src/templates/content"
examples="$root/web/public/examples"
own_skeleton=(paper-standard presentation-beamer book-standard)
with_bibliography=(paper-standard paper-ieee paper-acm thesis-standard report-scientific)

contains() {
  local needle=$1
  shift
  local item
  for item in "$@"; do [[ $item == "$needle" ]] && return 0; done
  return 1
}

if (($#)); then
  ids=("$@")
else
  ids=()
  for f in "$content"/*.tex; do ids+=("$(basename "$f" .tex)"); done
fi

# The CV's icon font lives only in this large package, so only this script
# installs it, and only for the previews it changes: with it, acmart picks up
# newtxmath (which needs binhex.tex); the others look the same without it.
if { contains cv-modern "${ids[@]}" || contains paper-acm "${ids[@]}"; } &&
  { ! kpsewhich fontawesome5.sty >/dev/null || ! kpsewhich binhex.tex >/dev/null; }; then
  echo "installing texlive-fonts-extra (about 1.4 GB) for the CV template's icons"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    texlive-fonts-extra texlive-plain-generic >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fixed dates and IDs make a rebuild from the same sources give the same bytes.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1767225600}
export FORCE_SOURCE_DATE=1

for id in "${ids[@]}"; do
  [[ -f "$content/$id.tex" ]] || { echo "unknown template: $id" >&2; exit 1; }
  out="$examples/$id"
  mkdir -p "$out"
  if [[ $id == blank ]]; then
    # \null after \begin{document}: a PDF needs one (empty) page.
    sed 's/^\\begin{document}$/&\n\\null/' "$content/$id.tex" >"$out/main.tex"
  elif ! contains "$id" "${own_skeleton[@]}"; then
    cp "$content/$id.tex" "$out/main.tex"
  fi
  if contains "$id" "${with_bibliography[@]}"; then
    printf '%% empty bibliography\n' >"$out/references.bib"
  else
    rm -f "$out/references.bib"
  fi

  dir="$work/$id"
  mkdir -p "$dir"
  cp "$out"/main.tex "$dir/"
  [[ -f "$out/references.bib" ]] && cp "$out/references.bib" "$dir/"
  # Three passes settle the contents, page references and LastPage.
  for _ in 1 2 3; do
    if ! (cd "$dir" && pdflatex -interaction=nonstopmode -halt-on-error main.tex >/dev/null 2>&1); then
      echo "$id: pdflatex failed; the end of its log:" >&2
      tail -n 30 "$dir/main.log" >&2
      exit 1
    fi
  done
  cp "$dir/main.pdf" "$out/main.pdf"
  if command -v mutool >/dev/null; then
    echo "$id: $(mutool info "$out/main.pdf" 2>/dev/null | sed -n 's/^Pages: //p') pages"
  else
    echo "$id: built"
  fi
done
