#!/usr/bin/env bash
# The ridozi-cabinet Update Module driven through its states as the Mender client does: ./test_mender.sh BUILD_DIR
# Artifacts made by make-artifact.sh, unpacked into the client's file tree; simulated gateways for the cabinet's
# devices, a stand-in console program for its exit codes, arguments and a termination request. As root with
# Debian's Mender client, the client itself installs the artifact too, in folders of the system it puts back.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
module=$source_dir/deploy/mender/ridozi-cabinet
make_artifact=$source_dir/deploy/mender/make-artifact.sh
scratch=$(mktemp -d)

# What the client's install changes in the system, saved before and put back on exit.
system_paths=(/etc/mender /var/lib/mender /usr/share/mender/modules/v3/ridozi-cabinet)
saved=$scratch/saved-system

# Each path as it is (folder, file, link, or absent), and its folder's time, so that a listing reads as before.
save_system() {
    local index=0 path
    mkdir "$saved"
    for path in "${system_paths[@]}"; do
        touch -r "$(dirname "$path")" "$saved/$index.folder-time"
        if [ -e "$path" ] || [ -L "$path" ]; then
            cp -a -- "$path" "$saved/$index"
            echo present >"$saved/$index.state"
        else
            echo absent >"$saved/$index.state"
        fi
        index=$((index + 1))
    done
}

# Only the paths whose saving was finished are replaced: a failed save never costs the original.
restore_system() {
    local index=0 path status=0 state
    for path in "${system_paths[@]}"; do
        if [ -f "$saved/$index.state" ]; then
            state=$(cat "$saved/$index.state")
            rm -rf -- "$path" || status=1
            if [ "$state" = present ]; then
                cp -a -- "$saved/$index" "$path" || status=1
            fi
            touch -r "$saved/$index.folder-time" "$(dirname "$path")" || status=1
        fi
        index=$((index + 1))
    done
    return "$status"
}

finish() {
    if [ -d "$saved" ] && ! restore_system; then
        echo "FAIL: the system folders were not all put back; what was saved is in $saved" >&2
        exit 1
    fi
    rm -rf "$scratch"
}
trap finish EXIT
# A signal ends the run through the EXIT trap, which puts the system folders back.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
source "$(dirname "${BASH_SOURCE[0]}")/../shell_checks.sh"
fails() {
    ! "$@"
}

relay=4267201234
input=1500000101

# A gateway made by make-gateway.sh (or an empty one for the stand-in), with its ports file unless told none.
make_gateway() { # DIR [faulty|stand-in] [PORTS_FILE_TEXT]
    local gateway=$1 kind=${2:-} ports=${3-$'# the cabinet line\n/dev/ttyRZ0\n'}
    if [ "$kind" = stand-in ]; then
        mkdir -p "$gateway"
        : >"$gateway/env"
    else
        "$source_dir/deploy/testing/make-gateway.sh" "$build_dir" "$gateway" "$kind"
    fi
    if [ -n "$ports" ]; then
        mkdir -p "$gateway/etc/ridozi-cabinet"
        printf '%s' "$ports" >"$gateway/etc/ridozi-cabinet/ports"
    fi
}

# The client's file tree for Update Modules v3, from the artifact itself.
deliver() { # ARTIFACT FILES_DIR
    local artifact=$1 files=$2 unpacked
    mender-artifact validate "$artifact" >/dev/null
    unpacked=$(mktemp -d "$scratch/unpacked.XXXXXX")
    tar -xmf "$artifact" -C "$unpacked"
    mkdir -p "$unpacked/header" "$files/header" "$files/files" "$files/tmp"
    tar -xzmf "$unpacked/header.tar.gz" -C "$unpacked/header"
    grep -q '"type":"ridozi-cabinet"' "$unpacked/header/headers/0000/type-info"
    cp "$unpacked/header/header-info" "$files/header/header-info"
    cp "$unpacked/header/headers/0000/type-info" "$files/header/type-info"
    if [ -f "$unpacked/header/headers/0000/meta-data" ]; then
        cp "$unpacked/header/headers/0000/meta-data" "$files/header/meta-data"
    else
        : >"$files/header/meta-data"
    fi
    tar -xzmf "$unpacked/data/0000.tar.gz" -C "$files/files"
    echo 3 >"$files/version"
}

# The gateway's settings, as the module reads them from its environment, into gateway_settings.
settings_of() { # GATEWAY
    local gateway=$1
    mapfile -t gateway_settings <"$gateway/env"
    gateway_settings+=("RIDOZI_CABINET_CONF_DIR=$gateway/etc/ridozi-cabinet"
        "RIDOZI_CABINET_STATE_DIR=$gateway/var/lib/ridozi-cabinet" "RIDOZI_CABINET_CLI=$gateway/opt/ridozi-modbus-cli")
}

# One state, run in the tree as the client runs it; its output lands in FILES_DIR.STATE.out and .err.
run_state() { # GATEWAY STATE FILES_DIR [NAME=VALUE ...]
    local gateway=$1 state=$2 files=$3
    shift 3
    settings_of "$gateway"
    (cd "$files" && env "${gateway_settings[@]}" "$@" "$module" "$state" "$files") \
        >"$files.$state.out" 2>"$files.$state.err"
}

# The client's order: install, then the reboot question, commit and cleanup; on a failure ArtifactFailure and
# cleanup. FILES_DIR.states gets "STATE EXIT_CODE" per state run.
deploy() { # GATEWAY FILES_DIR [NAME=VALUE ...]
    local gateway=$1 files=$2 state status
    shift 2
    local states=(ArtifactInstall NeedsArtifactReboot ArtifactCommit Cleanup)
    : >"$files.states"
    for state in "${states[@]}"; do
        status=0
        run_state "$gateway" "$state" "$files" "$@" || status=$?
        echo "$state $status" >>"$files.states"
        if [ "$status" -ne 0 ]; then
            for failure_state in ArtifactFailure Cleanup; do
                status=0
                run_state "$gateway" "$failure_state" "$files" "$@" || status=$?
                echo "$failure_state $status" >>"$files.states"
            done
            return
        fi
    done
}

firmware_of() { # GATEWAY_DIR SERIAL
    python3 - "$1/opt/utils/linux/bus.json" "$2" <<'PY'
import json, sys
bus = json.load(open(sys.argv[1]))
print(next(d["firmware_version"] for p in bus["ports"] for d in p["devices"] if str(d["serial"]) == sys.argv[2]))
PY
}

# "exit_code command" and then "serial outcome" per row of a JSON report.
report_summary() { # REPORT
    python3 - "$1" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
print(report["exit_code"], report["command"])
for row in sorted(report["rows"], key=lambda row: str(row["serial"])):
    print(row["serial"], row["outcome"])
PY
}

# The one report a gateway holds for an artifact, by its name.
only_report() { # GATEWAY ARTIFACT_NAME
    local reports=("$1"/var/lib/ridozi-cabinet/reports/"$2"-*.json)
    [ ${#reports[@]} -eq 1 ] && [ -f "${reports[0]}" ] && echo "${reports[0]}"
}

firmware=$scratch/firmware
mkdir -p "$firmware"
cp "$source_dir"/sim/demo/firmware/*.wbfw "$firmware/"
"$make_artifact" -n cabinet-2.5 -t rz-gateway -o "$scratch/cabinet.mender" "$firmware" speed=9600 max_failures=3 \
    >/dev/null

# A good gateway: both devices updated, no reboot, the report kept and linked as latest.json, the tmp folder
# left as the client made it.
gateway=$scratch/good
make_gateway "$gateway"
files=$gateway-files
deliver "$scratch/cabinet.mender" "$files"
echo kept >"$files/tmp/client-file"
deploy "$gateway" "$files"
check "good gateway: every state ends with 0" test "$(cat "$files.states")" = \
    "$(printf '%s\n' 'ArtifactInstall 0' 'NeedsArtifactReboot 0' 'ArtifactCommit 0' 'Cleanup 0')"
check "good gateway: no reboot" test "$(cat "$files.NeedsArtifactReboot.out")" = No
check "good gateway: relay at 2.5.0" test "$(firmware_of "$gateway" $relay)" = 2.5.0
check "good gateway: input at 1.5.0" test "$(firmware_of "$gateway" $input)" = 1.5.0
report=$(only_report "$gateway" cabinet-2.5 || true)
check "good gateway: the report says 0 and both devices updated" test "$(report_summary "$report")" = \
    "$(printf '%s\n' '0 update' "$input updated" "$relay updated")"
check "good gateway: latest.json is the report" cmp "$report" "$gateway/var/lib/ridozi-cabinet/reports/latest.json"
check "good gateway: Cleanup removed the module's own files" test ! -e "$files/tmp/ridozi-cabinet"
check "good gateway: Cleanup left the client's tmp" test "$(cat "$files/tmp/client-file")" = kept

# Rollback is refused whenever asked: a flash cannot be undone.
run_state "$gateway" SupportsRollback "$files" || true
check "rollback: not supported" test "$(cat "$files.SupportsRollback.out")" = No
check "rollback: ArtifactRollback fails" fails run_state "$gateway" ArtifactRollback "$files"
check "rollback: and says why" grep -q 'cannot be undone' "$files.ArtifactRollback.err"

# A faulty gateway: the relay's flash breaks off, the install fails with the program's own words, and
# ArtifactFailure points at the report it keeps.
gateway=$scratch/faulty
make_gateway "$gateway" faulty
files=$gateway-files
deliver "$scratch/cabinet.mender" "$files"
deploy "$gateway" "$files"
check "faulty gateway: install fails, failure and cleanup run" test "$(cat "$files.states")" = \
    "$(printf '%s\n' 'ArtifactInstall 1' 'ArtifactFailure 0' 'Cleanup 0')"
check "faulty gateway: the program's error passed on" grep -q '^Ошибка: ' "$files.ArtifactInstall.err"
check "faulty gateway: the exit code explained" grep -q 'exit code 1, the update failed' "$files.ArtifactInstall.err"
check "faulty gateway: relay left at 2.4.1" test "$(firmware_of "$gateway" $relay)" = 2.4.1
report=$(only_report "$gateway" cabinet-2.5 || true)
check "faulty gateway: ArtifactFailure names the report" grep -qF "report is kept at $report" \
    "$files.ArtifactFailure.err"
check "faulty gateway: the report kept after cleanup, with the failure" test "$(report_summary "$report")" = \
    "$(printf '%s\n' '1 update' "$input not_started" "$relay failed")"

# No usable ports file on the gateway: the install fails before the program runs, the bus as it was.
while IFS='|' read -r case ports; do
    gateway=$scratch/ports-$case
    make_gateway "$gateway" '' "$(printf '%b' "$ports")"
    cp "$gateway/opt/utils/linux/bus.json" "$gateway/bus-before.json"
    files=$gateway-files
    deliver "$scratch/cabinet.mender" "$files"
    deploy "$gateway" "$files"
    check "ports $case: install fails, failure and cleanup run" test "$(cat "$files.states")" = \
        "$(printf '%s\n' 'ArtifactInstall 1' 'ArtifactFailure 0' 'Cleanup 0')"
    check "ports $case: the message names the file" grep -qF "$gateway/etc/ridozi-cabinet/ports" \
        "$files.ArtifactInstall.err"
    check "ports $case: no device touched" cmp "$gateway/bus-before.json" "$gateway/opt/utils/linux/bus.json"
    check "ports $case: the console program never ran" test -z "$(ls -A "$gateway/state")"
    check "ports $case: ArtifactFailure says no report was written" grep -q 'before the console program wrote a report' \
        "$files.ArtifactFailure.err"
done <<'CASES'
missing|
comments-only|# no line here yet\n\n   # nor here\n
CASES

# The stand-in console program: records its arguments, says a line on standard error, ends as told (or waits
# for a termination request and ends with 130 once it has one).
stand_in=$scratch/stand-in-cli
cat >"$stand_in" <<'SH'
#!/bin/sh
set -eu
printf '%s\n' "$@" >"$STAND_IN_ARGS"
echo "stand-in: the line says something" >&2
if [ "${STAND_IN_EXIT:-}" = wait ]; then
    trap 'echo terminated >"$STAND_IN_ARGS.signal"; exit 130' TERM
    # The module that started it, for the test to signal.
    echo "$PPID" >"$STAND_IN_ARGS.ready.new"
    mv "$STAND_IN_ARGS.ready.new" "$STAND_IN_ARGS.ready"
    # Bounded, so that a module that does not hand the request on leaves nothing behind.
    for _ in $(seq 200); do sleep 0.05; done
    exit 1
fi
exit "$STAND_IN_EXIT"
SH
chmod +x "$stand_in"
gateway=$scratch/stand-in
make_gateway "$gateway" stand-in $'# two lines\n/dev/ttyRZ0\r\n\n  /dev/ttyRZ1   # the upper cabinet\n'

# A fresh tree of the artifact with the options file given, and the stand-in run for ArtifactInstall.
install_with() { # CASE OPTIONS_TEXT EXIT [NAME=VALUE ...]
    local case=$1 options=$2 exit_code=$3
    shift 3
    files=$scratch/stand-in-$case
    deliver "$scratch/cabinet.mender" "$files"
    printf '%b' "$options" >"$files/files/options"
    run_state "$gateway" ArtifactInstall "$files" "RIDOZI_CABINET_CLI=$stand_in" "STAND_IN_ARGS=$files.args" \
        "STAND_IN_EXIT=$exit_code" "$@"
}

# The program's exit codes as the README gives them: 0 done, 5 in part (done only where allowed), the rest failures.
while read -r exit_code options expected; do
    status=0
    install_with "exit-$exit_code-$options" "$options" "$exit_code" || status=$?
    files=$scratch/stand-in-exit-$exit_code-$options
    check "exit $exit_code with '$options': install ends with $expected" test "$status" -eq "$expected"
    check "exit $exit_code with '$options': the program's standard error passed on" \
        grep -q '^stand-in: the line says something$' "$files.ArtifactInstall.err"
    if [ "$expected" -ne 0 ]; then
        check "exit $exit_code: the code explained" grep -q "exit code $exit_code, " "$files.ArtifactInstall.err"
    fi
done <<'CASES'
0 allow_partial=0 0
5 allow_partial=0 1
5 allow_partial=1 0
1 allow_partial=1 1
2 allow_partial=1 1
3 allow_partial=1 1
4 allow_partial=1 1
130 allow_partial=1 1
CASES

# Every option given, with comments, blanks, spaces and CRLF: the command the module runs.
install_with all-options $'# the run\r\ncanary=1\r\n only_older = 1\n\nmax_failures=3\nspeed=19200\ntimeout=15m\n' 0 \
    || true
files=$scratch/stand-in-all-options
expected_arguments=(update --port /dev/ttyRZ0 --port /dev/ttyRZ1 --folder "$files/files" --speed 19200 --canary
    --only-older --max-failures 3 --timeout 15m --report)
check "all options: the command line" test "$(head -n ${#expected_arguments[@]} "$files.args")" = \
    "$(printf '%s\n' "${expected_arguments[@]}")"
check "all options: the report under the state folder, named after the artifact" grep -qxE \
    "$gateway/var/lib/ridozi-cabinet/reports/cabinet-2\.5-[0-9]{8}T[0-9]{6}Z\.json" \
    <(tail -n +$((${#expected_arguments[@]} + 1)) "$files.args")
install_with no-options '' 0 || true
files=$scratch/stand-in-no-options
check "no options: the command line" test "$(head -n -1 "$files.args")" = \
    "$(printf '%s\n' update --port /dev/ttyRZ0 --port /dev/ttyRZ1 --folder "$files/files" --report)"

# Options the module does not take: refused before the program runs, and never run as shell code.
while IFS= read -r options; do
    status=0
    install_with refused "$options" 0 || status=$?
    files=$scratch/stand-in-refused
    check "options '$options': install fails" test "$status" -ne 0
    check "options '$options': the line named" grep -q 'options, line 1: ' "$files.ArtifactInstall.err"
    check "options '$options': the program never ran" test ! -e "$files.args"
    check "options '$options': nothing run from it" test ! -e "$scratch/pwned"
    rm -rf "$files" "$files".*
done <<CASES
speed=9601
canary=yes
max_failures=0
timeout=15x
only-older=1
canary
canary=1; touch $scratch/pwned
\$(touch $scratch/pwned)=1
max_failures=\`touch $scratch/pwned\`
CASES

# A termination request (the client's time limit) goes on to the program, which ends as it chooses.
files=$scratch/stand-in-terminated
install_with terminated '' wait &
install=$!
for _ in $(seq 100); do
    [ -e "$files.args.ready" ] && break
    sleep 0.05
done
kill -TERM "$(cat "$files.args.ready")"
wait "$install" || true
check "terminated: the program was asked to end" test "$(cat "$files.args.signal")" = terminated
check "terminated: install fails with the program's code" grep -q 'exit code 130, interrupted' "$files.ArtifactInstall.err"

# make-artifact.sh packs only what the console program would take, one file per signature, and known options.
while IFS='|' read -r case names options; do
    folder=$scratch/pack-$case
    mkdir -p "$folder"
    read -r -a name_list <<<"$names"
    for name in "${name_list[@]}"; do
        if [ "${name%:empty}" != "$name" ]; then
            : >"$folder/${name%:empty}"
        else
            echo firmware >"$folder/$name"
        fi
    done
    read -r -a option_list <<<"$options"
    check "make-artifact $case: refused" fails "$make_artifact" -n x -t rz-gateway -o "$folder.mender" "$folder" \
        "${option_list[@]}"
    check "make-artifact $case: no artifact written" test ! -e "$folder.mender"
done <<'CASES'
no-version|rzrelay6.wbfw|
dash|rzrelay6-2.5.0.wbfw|
latest|rzrelay6_latest.wbfw|
two-for-one|rzrelay6_2.5.0.wbfw rzrelay6_2.6.0.wbfw|
stray-file|rzrelay6_2.5.0.wbfw notes.txt|
empty-file|rzrelay6_2.5.0.wbfw:empty|
empty-folder||
unknown-option|rzrelay6_2.5.0.wbfw|reboot=1
bad-value|rzrelay6_2.5.0.wbfw|speed=9601
CASES
check "make-artifact: the options packed as given" test "$(cat "$scratch/good-files/files/options")" = \
    "$(printf '%s\n' speed=9600 max_failures=3)"

# The artifact installed by Debian's Mender client itself (3.x, standalone: no server), as root. The client passes
# its environment on to the module, so each gateway's settings go in with mender's own command.
client_modules=/usr/share/mender/modules/v3
client_skip=''
if [ "$(id -u)" -ne 0 ]; then
    client_skip='not run as root'
elif ! command -v mender >/dev/null; then
    client_skip='the mender command is missing (Debian: apt install mender-client)'
elif [[ $(mender --version 2>/dev/null) != 3.* ]]; then
    client_skip='mender is not the 3.x client whose log the test reads'
elif [ ! -d "$client_modules" ]; then
    client_skip="the client's folder of Update Modules $client_modules is missing"
else
    # One run at a time borrows the client's folders: a second one would save the first one's layout.
    exec {client_lock}<"$client_modules"
    if ! flock -w 120 "$client_lock"; then
        client_skip="another run kept the client's folders for 2 minutes"
    elif pgrep -x mender >/dev/null; then
        client_skip='a Mender client already runs on this machine'
    fi
fi

# A fresh client: no configuration (the standalone defaults), the name of the artifact the gateway came with, the
# device type the artifact is made for, and the module where the client looks for it.
lay_out_client() {
    rm -rf /etc/mender /var/lib/mender
    mkdir -p /etc/mender /var/lib/mender
    echo artifact_name=gateway-factory >/etc/mender/artifact_info
    echo device_type=rz-gateway >/var/lib/mender/device_type
    install -m 755 "$module" "$client_modules/ridozi-cabinet"
}

# mender install with the gateway's settings; its log (debug, where it names each call of a module) in GATEWAY.log.
client_install() { # GATEWAY
    settings_of "$1"
    env "${gateway_settings[@]}" mender --no-syslog --log-level debug install "$scratch/cabinet.mender" \
        >"$1.log" 2>&1
}

# The states the client called the module with, in its order, on one line.
client_states() { # LOG
    sed -n "s|.*msg=\"Calling module: $client_modules/ridozi-cabinet \([A-Za-z]*\) .*|\1|p" "$1" | paste -sd ' '
}

# The artifact name the client now holds for the gateway.
client_artifact() {
    mender --no-syslog show-artifact 2>/dev/null
}

if [ -n "$client_skip" ]; then
    echo "SKIP: the install by the Mender client: $client_skip"
else
    save_system

    # A good gateway: the client runs every state through to the commit it makes itself, since the module has no
    # rollback; the devices are updated and the report kept.
    gateway=$scratch/client-good
    make_gateway "$gateway"
    lay_out_client
    status=0
    client_install "$gateway" || status=$?
    check "client, good gateway: mender install succeeds" test "$status" -eq 0
    check "client, good gateway: the states called" test "$(client_states "$gateway.log")" = \
        'Download SupportsRollback ArtifactInstall NeedsArtifactReboot ArtifactCommit Cleanup'
    check "client, good gateway: the module's word in the client's log" \
        grep -q 'ridozi-cabinet: every device updated or already up to date' "$gateway.log"
    status=0
    mender --no-syslog commit >"$gateway.commit.log" 2>&1 || status=$?
    check "client, good gateway: mender commit finds it committed already" test "$status" -eq 2
    check "client, good gateway: the artifact installed" test "$(client_artifact)" = cabinet-2.5
    check "client, good gateway: relay at 2.5.0" test "$(firmware_of "$gateway" $relay)" = 2.5.0
    check "client, good gateway: input at 1.5.0" test "$(firmware_of "$gateway" $input)" = 1.5.0
    report=$(only_report "$gateway" cabinet-2.5 || true)
    check "client, good gateway: the report says 0 and both devices updated" test "$(report_summary "$report")" = \
        "$(printf '%s\n' '0 update' "$input updated" "$relay updated")"
    check "client, good gateway: latest.json is the report" \
        cmp "$report" "$gateway/var/lib/ridozi-cabinet/reports/latest.json"

    # A faulty gateway: mender install fails, with ArtifactFailure and Cleanup and never a commit or a rollback;
    # the client marks the artifact inconsistent and the report stays.
    gateway=$scratch/client-faulty
    make_gateway "$gateway" faulty
    lay_out_client
    check "client, faulty gateway: mender install fails" fails client_install "$gateway"
    check "client, faulty gateway: the states called" test "$(client_states "$gateway.log")" = \
        'Download SupportsRollback ArtifactInstall SupportsRollback ArtifactFailure Cleanup'
    check "client, faulty gateway: the artifact marked inconsistent" \
        test "$(client_artifact)" = cabinet-2.5_INCONSISTENT
    check "client, faulty gateway: relay left at 2.4.1" test "$(firmware_of "$gateway" $relay)" = 2.4.1
    report=$(only_report "$gateway" cabinet-2.5 || true)
    check "client, faulty gateway: the report kept, with the failure" test "$(report_summary "$report")" = \
        "$(printf '%s\n' '1 update' "$input not_started" "$relay failed")"
    check "client, faulty gateway: ArtifactFailure names the report in the client's log" \
        grep -qF "report is kept at $report" "$gateway.log"
fi

checks_passed
