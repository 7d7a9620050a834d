#!/usr/bin/env bash
# Installs what the Windows build, its tests under Wine and its installer need, and only what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The posix MinGW compiler: Qt's MinGW build needs std::thread. xz-utils unpacks the Qt prefix,
# fonts-symbola is the installer's fallback font for the marks (GDI draws no colour emoji font); x11-utils
# (xwininfo) sees the installed program's window; locales holds the Russian locale's sources that wine-env.sh
# compiles, so Wine plays a Russian Windows; fonts-dejavu-core gives the suites' offscreen windows texts with
# widths (wine-env.sh); fonts-wine has the Marlett font of Wine's title bars (screenshot.sh).
exec ./scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine64 nsis xz-utils fonts-symbola fonts-dejavu-core \
    fonts-wine x11-utils locales
