#!/usr/bin/env bash
# Checks the installed layout and the .deb: ./check_layout.sh INSTALL_BUILD_DIR PACKAGE_DIR
# The first is a configured build tree to run `cmake --install` from; the second holds the .deb.
set -u
build_dir=$1
package_dir=$2
source "$(dirname "${BASH_SOURCE[0]}")/../shell_checks.sh"
no_simulator_in() {
    ! find "$1" \( -name 'bus.json' -o -name 'ze-voraze-doradur*' -o -name 'zi-roz-ar-edazadi*' -o -name 'modbus_client*' \
        -o -name 'demo-firmware-server*' -o -name '*.wbfw' \) \
        | grep -q .
}
empty_dir() { [ -d "$1" ] && [ -z "$(ls -A "$1")" ]; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# cmake --install lays the program out as its base folder expects.
prefix="$scratch/installed"
check "cmake --install runs" cmake --install "$build_dir" --prefix "$prefix"
check "installed executable" test -x "$prefix/ridozi-modbus-tool"
check "installed console program beside it" test -x "$prefix/ridozi-modbus-cli"
check "installed logo beside it" test -f "$prefix/resources/image/icons/logo/icon.png"
check "installed message box icons" test -f "$prefix/resources/image/icons/message_box/icon_question.png"
check "installed empty tools folder" empty_dir "$prefix/utils/linux"
check "no simulator in the installation" no_simulator_in "$prefix"

# Debian's file name: package_version_architecture.deb.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$package_dir/ridozi-modbus-tool_${version}_$(dpkg --print-architecture).deb"
check "the .deb is named with its version and architecture" test -f "$deb"
if [ -f "$deb" ]; then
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
    check "console program under /opt" test -x "$app/ridozi-modbus-cli"
    check "console launcher on the search path" test -x "$root/usr/bin/ridozi-modbus-cli"
    check "console launcher starts the program under /opt" \
        grep -q '^exec /opt/ridozi-modbus-tool/ridozi-modbus-cli "\$@"$' "$root/usr/bin/ridozi-modbus-cli"
    check "console manual page" bash -c 'zcat "$1" | grep -q "^\.TH RIDOZI\\\\-MODBUS\\\\-CLI 1"' _ \
        "$root/usr/share/man/man1/ridozi-modbus-cli.1.gz"
    check "bash completion" grep -q '^complete -F _ridozi_modbus_cli ridozi-modbus-cli$' \
        "$root/usr/share/bash-completion/completions/ridozi-modbus-cli"
    check "zsh completion" grep -q '^#compdef ridozi-modbus-cli$' "$root/usr/share/zsh/vendor-completions/_ridozi-modbus-cli"
    check "fish completion" grep -q '^complete -c ridozi-modbus-cli ' \
        "$root/usr/share/fish/vendor_completions.d/ridozi-modbus-cli.fish"
    # A gateway has no display: the console program links neither Qt Gui nor Qt Widgets.
    check "console program needs no Qt Gui" bash -c '! objdump -p "$1" | grep -E "NEEDED.*libQt6(Gui|Widgets)"' _ \
        "$app/ridozi-modbus-cli"
    check "console program runs without a display" bash -c \
        'env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" --help | grep -q "Коды завершения"' _ "$app/ridozi-modbus-cli"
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

    # The package owns /opt/ridozi-modbus-tool, never /opt itself.
    entries=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
    check "lists /opt/ridozi-modbus-tool" grep -qx './opt/ridozi-modbus-tool/' <<<"$entries"
    check "does not list /opt alone" bash -c '! grep -qx "./opt/" <<<"$1"' _ "$entries"
    check "preinst makes /opt where it is missing" grep -q 'mkdir -m 755 "${DPKG_ROOT:-}/opt"' \
        <<<"$(dpkg-deb -I "$deb" preinst)"
    # dpkg into scratch roots (as root only): installed where /opt is missing, purged without a word about /opt.
    if [ "$(id -u)" -eq 0 ]; then
        dpkg_in() {
            local root=$1
            shift
            dpkg --root="$root" --force-depends --force-script-chrootless "$@" 2>&1
        }
        for case in without-opt opt-in-use; do
            root="$scratch/root-$case"
            mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers} "$root/usr/bin"
            touch "$root/var/lib/dpkg/status"
            if [ "$case" = opt-in-use ]; then
                mkdir -p "$root/opt/other-program"
            fi
            dpkg_in "$root" -i "$deb" >"$scratch/install-$case.log" || true
            check "dpkg installs it ($case)" test -x "$root/opt/ridozi-modbus-tool/ridozi-modbus-tool"
            purge_output=$(dpkg_in "$root" --purge ridozi-modbus-tool || true)
            check "dpkg purges it ($case)" test ! -e "$root/opt/ridozi-modbus-tool"
            check "purge says nothing about /opt ($case)" bash -c '! grep -q "/opt'"'"'" <<<"$1"' _ "$purge_output"
            check "purge leaves /opt ($case)" test -d "$root/opt"
        done
        check "purge leaves the rest of /opt" test -d "$scratch/root-opt-in-use/opt/other-program"
    else
        echo "SKIP: dpkg install and purge into a scratch root need root"
    fi
fi

checks_passed
