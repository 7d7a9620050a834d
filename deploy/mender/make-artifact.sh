#!/usr/bin/env bash
# Packs a folder of firmware files and the run's options into a Mender artifact for the ridozi-cabinet module.
set -euo pipefail

usage() {
    cat >&2 <<'USAGE'
Usage: make-artifact.sh -n NAME -t DEVICE_TYPE [-t DEVICE_TYPE ...] -o OUT.mender FIRMWARE_DIR [KEY=VALUE ...]

FIRMWARE_DIR holds only firmware files named <signature>_<version>.wbfw, one per signature.
KEY=VALUE options for the gateway's run: canary=0|1, only_older=0|1, allow_partial=0|1,
max_failures=N, speed=9600|19200|38400|57600|115200, timeout=90s|15m|2h.
USAGE
    exit 2
}

die() {
    echo "make-artifact.sh: $*" >&2
    exit 1
}

name=''
output=''
device_types=()
while getopts 'n:t:o:h' flag; do
    case $flag in
        n) name=$OPTARG ;;
        t) device_types+=("$OPTARG") ;;
        o) output=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
if [ -z "$name" ] || [ -z "$output" ] || [ ${#device_types[@]} -eq 0 ] || [ $# -lt 1 ]; then
    usage
fi
firmware_dir=$1
shift

command -v mender-artifact >/dev/null || die "mender-artifact is not installed (Debian: apt install mender-artifact)"
[ -d "$firmware_dir" ] || die "$firmware_dir is not a folder"

# The same keys and values the module accepts; a mistake is caught here rather than on every gateway.
options=()
declare -A seen_keys=()
for option in "$@"; do
    [[ $option == *=* ]] || die "option '$option': expected KEY=VALUE"
    key=${option%%=*}
    value=${option#*=}
    case $key in
        canary | only_older | allow_partial) pattern='^[01]$' ;;
        max_failures) pattern='^[1-9][0-9]*$' ;;
        speed) pattern='^(9600|19200|38400|57600|115200)$' ;;
        timeout) pattern='^[1-9][0-9]*[smh]?$' ;;
        *) die "unknown option '$key' (known: canary, only_older, allow_partial, max_failures, speed, timeout)" ;;
    esac
    [[ $value =~ $pattern ]] || die "option $key: '$value' is not a valid value"
    [ -z "${seen_keys[$key]:-}" ] || die "option $key given twice"
    seen_keys[$key]=1
    options+=("$key=$value")
done

# Only firmware files the console program would take, each with a version it can compare.
firmware=()
declare -A signature_file=()
shopt -s nullglob dotglob
for path in "$firmware_dir"/*; do
    file=$(basename -- "$path")
    [ -f "$path" ] || die "$path: only firmware files belong in the folder"
    if [[ ! $file =~ ^(.+)_([0-9]+(\.[0-9]+)*)\.[wW][bB][fF][wW]$ ]]; then
        die "$file: not a firmware file name <signature>_<version>.wbfw (a version of digits and dots, not 'latest')"
    fi
    signature=${BASH_REMATCH[1]}
    [ -z "${signature_file[$signature]:-}" ] \
        || die "$file and ${signature_file[$signature]}: two files for signature $signature"
    signature_file[$signature]=$file
    [ -s "$path" ] || die "$file is empty"
    firmware+=("$path")
done
[ ${#firmware[@]} -gt 0 ] || die "$firmware_dir holds no firmware file"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
if [ ${#options[@]} -gt 0 ]; then
    printf '%s\n' "${options[@]}" >"$work/options"
else
    : >"$work/options"
fi

arguments=(write module-image -T ridozi-cabinet -n "$name" -o "$output")
for device_type in "${device_types[@]}"; do
    arguments+=(-t "$device_type")
done
for path in "${firmware[@]}" "$work/options"; do
    arguments+=(-f "$path")
done
mender-artifact "${arguments[@]}"
echo "$output: ${#firmware[@]} firmware file(s), options: ${options[*]:-none}"
