#!/usr/bin/env bash
# Rewrites a .deb without the entry of one directory (e.g. ./opt/), so that dpkg does not count it as the package's.
# Usage: deb-drop-dir-entry.sh PACKAGE.deb ./opt/
set -euo pipefail
deb=$(realpath "$1")
entry=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir old root
(cd old && ar x "$deb")
control=$(ar t "$deb" | grep '^control\.tar')
data=$(ar t "$deb" | grep '^data\.tar')
if [ "$data" != data.tar.gz ]; then
    echo "deb-drop-dir-entry.sh: expected data.tar.gz in $deb, found $data" >&2
    exit 1
fi
tar -tzf old/data.tar.gz >all_members
if ! grep -qxF -- "$entry" all_members; then
    echo "deb-drop-dir-entry.sh: no entry $entry in $deb" >&2
    exit 1
fi

# Unpacked and packed again from the same list, in the same order, less the one entry; owners as dpkg expects.
tar -C root -xzpf old/data.tar.gz
grep -vxF -- "$entry" all_members >members
tar -C root --no-recursion --owner=root:0 --group=root:0 -cf data.tar -T members
gzip -9n data.tar

# The members in the order dpkg requires.
cp old/debian-binary old/"$control" .
ar rcD new.deb debian-binary "$control" data.tar.gz
mv new.deb "$deb"
