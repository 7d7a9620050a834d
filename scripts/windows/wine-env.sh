# Sourced: the environment a Windows program of the build needs under Wine. Needs RIDOZI_WINDOWS_BUILD
# (the build folder) and WINEPREFIX set.
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEDEBUG=-all
# Wine takes the Windows locale from the Unix one: Russian, so the code pages are 1251 (ANSI) and 866 (OEM)
# as on the engineers' machines. Compiled once into the build folder: the machine need not have it.
locale_dir=$RIDOZI_WINDOWS_BUILD/locale
if [[ ! -e $locale_dir/ru_RU.UTF-8/LC_CTYPE ]]; then
    mkdir -p "$locale_dir"
    # localedef warns (and exits non-zero) about details of the sources; what counts is the result.
    localedef -i ru_RU -f UTF-8 "$locale_dir/ru_RU.UTF-8" >/dev/null 2>&1 || true
    [[ -e $locale_dir/ru_RU.UTF-8/LC_CTYPE ]] || { echo "wine-env.sh: cannot compile ru_RU.UTF-8 (package locales)" >&2; return 1; }
fi
export LOCPATH=$locale_dir
# Bash itself does not look in LOCPATH and would warn that it cannot load the locale; Wine can.
export LC_ALL=ru_RU.UTF-8 2>/dev/null
# Wine hands no Unix QT_* variable to Windows programs; WINEQT_* arrive as QT_*.
export WINEQT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The offscreen platform on Windows reads fonts from one folder and finds none of Windows' own: without them
# texts have no widths and layouts nothing to rest on.
export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
# Qt Test on Windows logs through the debugger channel when its output is redirected.
export WINEQT_FORCE_STDERR_LOGGING=1
# Qt's DLLs and the MinGW runtime for programs of the build tree (the installed program has its own).
qt_prefix=$(sed -n 's/^Prefix = //p' "$RIDOZI_WINDOWS_BUILD/bin/qt.conf")
export WINEPATH="Z:${qt_prefix//\//\\}\\bin;Z:${RIDOZI_WINDOWS_BUILD//\//\\}\\mingw-runtime"
