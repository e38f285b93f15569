#!/bin/sh
# Builds a fake uv release in the folder OUT, laid out as uv's release page
# serves it: uv-<arch>-unknown-linux-gnu.tar.gz (a folder of that name holding
# uv and uvx, both tests/fakes/uv/fake_uv.sh) and the .sha256 beside it.
#   make_release.sh OUT [ARCH]     ARCH defaults to this machine's (uname -m)
set -e
out=$1
arch=${2:-$(uname -m)}
here=$(cd "$(dirname "$0")" && pwd)
name=uv-$arch-unknown-linux-gnu
work=$(mktemp -d)
mkdir -p "$out" "$work/$name"
cp "$here/fake_uv.sh" "$work/$name/uv"
cp "$here/fake_uv.sh" "$work/$name/uvx"
chmod 755 "$work/$name/uv" "$work/$name/uvx"
tar -C "$work" -czf "$out/$name.tar.gz" "$name"
(cd "$out" && sha256sum "$name.tar.gz" > "$name.tar.gz.sha256")
rm -rf "$work"
