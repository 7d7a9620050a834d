# Sourced: the environment a Windows program of the build needs under Wine. Needs RIDOZI_WINDOWS_BUILD
# (the build folder) and WINEPREFIX set.
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEDEBUG=-all
# Wine hands no Unix QT_* variable to Windows programs; WINEQT_* arrive as QT_*.
export WINEQT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Qt Test on Windows logs through the debugger channel when its output is redirected.
export WINEQT_FORCE_STDERR_LOGGING=1
# Qt's DLLs and the MinGW runtime for programs of the build tree (the installed program has its own).
qt_prefix=$(sed -n 's/^Prefix = //p' "$RIDOZI_WINDOWS_BUILD/bin/qt.conf")
export WINEPATH="Z:${qt_prefix//\//\\}\\bin;Z:${RIDOZI_WINDOWS_BUILD//\//\\}\\mingw-runtime"
