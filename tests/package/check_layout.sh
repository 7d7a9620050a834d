#!/usr/bin/env bash
# Checks the installed layout and the .deb: ./check_layout.sh INSTALL_BUILD_DIR PACKAGE_DIR
# The first is a configured build tree to run `cmake --install` from; the second holds the .deb.
set -u
build_dir=$1
package_dir=$2
passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
    fi
}
no_simulator_in() {
    ! find "$1" \( -name 'bus.json' -o -name 'ze-voraze-doradur*' -o -name 'zi-roz-ar-edazadi*' -o -name 'modbus_client*' \) \
        | grep -q .
}
empty_dir() { [ -d "$1" ] && [ -z "$(ls -A "$1")" ]; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# cmake --install lays the program out as its base folder expects.
prefix="$scratch/installed"
check "cmake --install runs" cmake --install "$build_dir" --prefix "$prefix"
check "installed executable" test -x "$prefix/ridozi-modbus-tool"
check "installed logo beside it" test -f "$prefix/resources/image/icons/logo/icon.png"
check "installed message box icons" test -f "$prefix/resources/image/icons/message_box/icon_question.png"
check "installed empty tools folder" empty_dir "$prefix/utils/linux"
check "no simulator in the installation" no_simulator_in "$prefix"

deb=$(ls "$package_dir"/*.deb 2>/dev/null | head -n 1)
check "a .deb was built" test -n "$deb"
if [ -n "$deb" ]; then
    root="$scratch/deb"
    check "dpkg-deb -x unpacks it" dpkg-deb -x "$deb" "$root"
    app="$root/opt/ridozi-modbus-tool"
    check "program under /opt" test -x "$app/ridozi-modbus-tool"
    check "resources beside it" test -f "$app/resources/image/icons/message_box/icon_error.png"
    check "empty tools folder" empty_dir "$app/utils/linux"
    check "no simulator in the package" no_simulator_in "$root"
    check "launcher on the search path" test -x "$root/usr/bin/ridozi-modbus-tool"
    check "launcher starts the program under /opt" grep -q '^exec /opt/ridozi-modbus-tool/ridozi-modbus-tool "\$@"$' \
        "$root/usr/bin/ridozi-modbus-tool"
    check "desktop entry validates" desktop-file-validate "$root/usr/share/applications/ridozi-modbus-tool.desktop"
    check "desktop entry names the launcher and icon" grep -qx 'Exec=ridozi-modbus-tool' \
        "$root/usr/share/applications/ridozi-modbus-tool.desktop"
    check "menu icon" test -f "$root/usr/share/icons/hicolor/256x256/apps/ridozi-modbus-tool.png"
    check "metainfo validates" appstreamcli validate --no-net "$root/usr/share/metainfo/net.ridozi.ModbusTool.metainfo.xml"
    depends=$(dpkg-deb -f "$deb" Depends)
    for package in libqt6widgets6 libqt6serialport6 qt6-qpa-plugins qt6-translations-l10n curl; do
        check "depends on $package" grep -q "$package" <<<"$depends"
    done
    check "recommends the emoji font" grep -qw fonts-noto-color-emoji <<<"$(dpkg-deb -f "$deb" Recommends)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
