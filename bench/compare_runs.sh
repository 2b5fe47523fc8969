#!/usr/bin/env bash
# Runs the same headless sessions with two builds of vrkapp and compares
# everything they leave behind byte for byte: screen dumps, frames, FM log,
# WAV, the application file, standard output and the exit code.
#   bench/compare_runs.sh OLD_BUILD_DIR NEW_BUILD_DIR [WORK_DIR]
set -euo pipefail
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
work=${3:-$(mktemp -d)}
mkdir -p "$work"

# Key scripts: each chooses a position, answers every field and ends.
make_keys() {
    local downs=$1 file=$2
    {
        printf 'x'
        for ((i = 0; i < downs; i++)); do printf '\0\x50'; done
        printf '\r'
        printf 'Applicant %s\r' "$downs"
        printf 'a\0\x3b\0\x3d\r'                         # F1 and F3 copy from the template
        printf '%0100d\r' 0                               # too long: refused with a beep
        printf 'back\x08\x08\0\x4b\r'                     # Backspace and Left
        for ((i = 0; i < 40; i++)); do printf 'answer %d\r' "$i"; done
    } > "$file"
}

status=0
for downs in 0 2 5; do
    keys=$work/keys-$downs.bin
    make_keys "$downs" "$keys"
    for side in old new; do
        dir=$work/$side-$downs
        rm -rf "$dir"
        mkdir -p "$dir/screens" "$dir/frames" "$dir/cwd"
        bin=$old/vrkapp
        [[ $side == new ]] && bin=$new/vrkapp
        (cd "$dir/cwd" && "$bin" --headless --keys "$keys" --screens ../screens --frames ../frames \
            --fm-log ../fm.log --wav ../sound.wav --key-delay 300 > ../stdout; echo "exit $?" >> ../stdout) &
    done
    wait
    if diff -r "$work/old-$downs" "$work/new-$downs" > /dev/null; then
        echo "position $((downs % 6 + 1)): identical ($(ls "$work/new-$downs/screens" | wc -l) screen files," \
             "$(ls "$work/new-$downs/frames" | wc -l) frames, $(wc -l < "$work/new-$downs/fm.log") FM writes," \
             "$(stat -c %s "$work/new-$downs/sound.wav") bytes of WAV)"
    else
        echo "position $((downs % 6 + 1)): DIFFERENT"
        diff -rq "$work/old-$downs" "$work/new-$downs" | head -20 || true
        status=1
    fi
done
exit $status
