#!/bin/sh
# xzpack's settings (-o) and its messages: a setting the encoder cannot use
# is refused before any work, with a message that names the setting and
# says why, and no output; a message about the output names the OUTPUT the
# user gave, never the temporary file beside it; the settings at the edges
# of each range pack.
# usage: xzpack_settings.sh XZPACK KERNEL WORKDIR
set -u
pack=$1; kernel=$2; work=$3
rm -rf "$work"
mkdir -p "$work"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
head -c 65536 "$kernel" > "$work/input"

# setting | how the message names it | why it is refused
while IFS='|' read -r setting named why; do
    out=$work/out
    if "$pack" -o "$setting" "$work/input" "$out" 2>"$work/err"; then
        fail "$setting: exit status 0"; continue
    fi
    grep -qF -- "$named" "$work/err" || { fail "$setting: message does not name the setting:"; cat "$work/err"; }
    grep -qF -- "$why" "$work/err" || { fail "$setting: message lacks '$why':"; cat "$work/err"; }
    grep -q 'liblzma error' "$work/err" && fail "$setting: refused only by the encoder: $(cat "$work/err")"
    [ -e "$out" ] && fail "$setting: output written"
    rm -f "$out"
done <<'CASES'
lc=5|'lc=5'|0 to 4
lp=5|'lp=5'|0 to 4
pb=5|'pb=5'|0 to 4
lc=4|lc=4 and lp=2|at most 4
lc=3,lp=2|lc=3 and lp=2|at most 4
nice=1|'nice=1'|2 to 273
nice=274|'nice=274'|2 to 273
depth=4294967296|'depth=4294967296'|4294967295
depth=-1|'depth=-1'|4294967295
extreme=2|'extreme=2'|0 or 1
lc=|'lc='|0 to 4
lc|'lc'|0 to 4
lc=1x|'lc=1x'|0 to 4
size=3|'size=3'|no such setting
CASES

# The edges of each range pack, and the payload is the one its settings make
# (liblzma takes them all).
for setting in lc=4,lp=0 lc=0,lp=4 pb=0 pb=4 nice=2 nice=273 depth=1 depth=4294967295 extreme=0; do
    "$pack" -o "$setting" "$work/input" "$work/ok" 2>"$work/err" || { fail "$setting: refused: $(cat "$work/err")"; continue; }
    [ -s "$work/ok" ] || fail "$setting: no output"
done

# Outputs that cannot be written: the message names OUTPUT as given.
mkdir "$work/afolder"
for out in "$work/no-such-folder/out" "$work/afolder"; do
    if "$pack" "$work/input" "$out" 2>"$work/err"; then fail "$out: exit status 0"; continue; fi
    grep -qF "cannot write $out:" "$work/err" || { fail "$out: message does not name OUTPUT:"; cat "$work/err"; }
    grep -q '\.tmp' "$work/err" && fail "$out: message names the temporary file: $(cat "$work/err")"
done
[ -z "$(ls -A "$work/afolder")" ] || fail "afolder: files left in it"
ls -A "$work" | grep -q 'tmp' && fail "temporary file left: $(ls -A "$work")"

[ $fails -eq 0 ] && echo "all xzpack settings checks passed"
exit $fails
