#!/usr/bin/env bash
# Checks the Windows installer of the whole trial release in DIR
# (trial-releases.sh) as an administrator uses it: its tables (msiinfo),
# its Authenticode signature and that signature alone (osslsigncode), then,
# under Wine in a fresh prefix of its own, a silent install that puts
# random-report on PATH, the third trial release's installer over it, the
# whole release's refused over that, and the removal. The prefix's Wine
# server is ended with it. What each proves is in doc/building.md.
#
# usage: scripts/checks/windows-installer.sh DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/../.." && pwd)
(($# == 1)) || usage DIR
source "$1/trial.env"
scratch_folder windows-installer
export LC_ALL=C

# installer_of RELEASE: its Windows installer's path.
installer_of() {
  local name
  name=$(release_files_of "$1" windows-installer)
  [[ -n $name && -f $1/$name ]] || fail "the release in $1 has no Windows installer"
  echo "$1/$name"
}
msi=$(installer_of "$later")
next_msi=$(installer_of "$third")
zip=$later/$(release_files_of "$later" archive ZIP)
next_zip=$third/$(release_files_of "$third" archive ZIP)

# table MSI NAME: MSI's table NAME as msiinfo exports it, its CRs dropped,
# whole: a grep -q that ended it early would leave msiinfo a broken pipe.
table() {
  local exported
  exported=$(msiinfo export "$1" "$2") && tr -d '\r' <<<"$exported"
}
# property MSI NAME: the value of NAME in MSI's Property table.
property() {
  table "$1" Property | awk -F'\t' -v name="$2" 'NR > 3 && $1 == name { print $2 }'
}
tables=$(msiinfo tables "$msi")
for table in Property Upgrade Environment; do
  grep -qx "$table" <<<"$tables" || fail "${msi##*/} has no $table table: $(echo $tables)"
done
# The exe's own version, as its version resource gives it: the project's
# version and a fourth part, which Windows Installer does not compare.
unzip -p "$zip" '*/random-report.exe' >"$work/random-report.exe"
exe_version=$("$python" -B -c 'import sys; sys.path.insert(0, sys.argv[2]); import pefile, windows_resources
print(windows_resources.string_table(pefile.PE(sys.argv[1]))["ProductVersion"])' "$work/random-report.exe" "$root/test")
while IFS='|' read -r name expected; do
  actual=$(property "$msi" "$name")
  [[ $actual == "$expected" ]] || fail "${msi##*/}'s $name is '$actual', not '$expected'"
done <<EOF
ProductName|random-report
ProductVersion|$later_version
Manufacturer|The random-report developers
ARPURLINFOABOUT|$repositories
ALLUSERS|1
EOF
[[ $exe_version == "$later_version.0" ]] ||
  fail "the exe's ProductVersion, $exe_version, is not the installer's, $later_version, and a fourth part"
[[ $(property "$msi" UpgradeCode) == "$(property "$next_msi" UpgradeCode)" ]] ||
  fail "the two releases' installers have two UpgradeCodes"
[[ $(property "$msi" ProductCode) != "$(property "$next_msi" ProductCode)" ]] ||
  fail "the two releases' installers have one ProductCode, and so no major upgrade"
grep -qxF $'PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram' <<<"$(table "$msi" Environment)" ||
  fail "${msi##*/}'s Environment table does not add its folder to the end of the system PATH and take it away"
sequence=$(table "$msi" InstallExecuteSequence)
for action in WriteEnvironmentStrings RemoveEnvironmentStrings; do
  grep -q "^$action"$'\t' <<<"$sequence" ||
    fail "${msi##*/} does not run $action, and so leaves PATH as it was"
done
echo "windows installer OK: ${msi##*/} has its Property, Upgrade and Environment tables, the exe's version, one UpgradeCode with the next release's, and a ProductCode of its own"

# The signature: against the trial's authority, not on a changed byte,
# and alone, attached to the installer unsigned, the release's bytes.
verify() {
  osslsigncode verify -CAfile "$ca" -in "$1" >"$work/verify.log" 2>&1
}
verify "$msi" || {
  cat "$work/verify.log" >&2
  fail "${msi##*/}'s Authenticode signature does not verify"
}
cp "$msi" "$work/changed.msi"
flip "$work/changed.msi"
! verify "$work/changed.msi" || fail "${msi##*/}, a byte changed, verifies"
signature=$later/$(describing "$later" "${msi##*/}" authenticode-signature)
[[ -f $signature ]] || fail "the whole release has no signature of its installer alone"
osslsigncode remove-signature -in "$msi" -out "$work/unsigned.msi" >/dev/null
osslsigncode attach-signature -sigin "$signature" -CAfile "$ca" -in "$work/unsigned.msi" -out "$work/attached.msi" \
  >/dev/null 2>&1 || fail "${signature##*/} does not attach to the unsigned installer"
cmp -s "$work/attached.msi" "$msi" || fail "${signature##*/}, attached to the unsigned installer, does not give ${msi##*/}"
verify "$work/attached.msi" || fail "${signature##*/}, attached to the unsigned installer, does not verify"
echo "windows installer OK: its signature verifies, fails on a changed byte, and alone, attached to it unsigned, gives its bytes"

# Wine, in a prefix of the check's own, as the Windows tests run it.
# Debian 13's Wine aborts as it makes a prefix wherever TMPDIR is set.
export WINEPREFIX=$work/prefix XDG_RUNTIME_DIR=$work/runtime WINEDEBUG=-all
unset TMPDIR
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'wineserver -k 2>/dev/null || true; end_scratch' EXIT
wine wineboot --init >"$work/prefix.log" 2>&1 && wineserver -w || {
  cat "$work/prefix.log" >&2
  fail "Wine could not make its prefix"
}
# The 32-bit Program Files: a 64-bit Windows's own is for 64-bit programs.
program_files='Program Files'
! grep -q '^#arch=win64' "$WINEPREFIX/system.reg" || program_files='Program Files (x86)'
folder="$WINEPREFIX/drive_c/$program_files/random-report"
installed_as_windows="C:\\$program_files\\random-report\\"

# msiexec ACTION MSI: msiexec /ACTION MSI /qn, its verbose log in
# $work/msiexec.log.
msiexec() {
  wine msiexec "/$1" "$(winepath -w "$2")" /qn /l*v "$(winepath -w "$work/msiexec.log")" </dev/null \
    >"$work/msiexec.out" 2>&1
}
# entries: each Add/Remove Programs entry of random-report, a line each:
# "KEY<tab>DisplayVersion<tab>Publisher<tab>URLInfoAbout".
entries() {
  local view
  for view in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
    wine reg query "$view" /s 2>/dev/null | tr -d '\r' || true
  done | awk '
    /^HKEY_/ { key = $0; next }
    $1 == "DisplayName" { name[key] = substr($0, index($0, "REG_SZ") + 10) }
    $1 == "DisplayVersion" { version[key] = substr($0, index($0, "REG_SZ") + 10) }
    $1 == "Publisher" { publisher[key] = substr($0, index($0, "REG_SZ") + 10) }
    $1 == "URLInfoAbout" { url[key] = substr($0, index($0, "REG_SZ") + 10) }
    END { for (key in name) if (name[key] == "random-report") print key "\t" version[key] "\t" publisher[key] "\t" url[key] }'
}
# path_elements: how many elements of the system PATH are the folder.
path_elements() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH | tr -d '\r' |
    sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p' | tr ';' '\n' | grep -cxF "$installed_as_windows" || true
}
# console_path: the PATH a new console starts with, less its empty
# elements. Wine's msiexec leaves the separator of the element it removes,
# as the upgrade removes the earlier version's, and Wine's cmd stops
# searching at an empty element, where Windows goes on to the next.
console_path() {
  wine cmd /c echo %PATH% | tr -d '\r' | tr ';' '\n' | grep . | paste -sd ';'
}
# installed VERSION ZIP [URL]: the installed program is ZIP's exe, beside
# the licence and the notices, with one entry of VERSION, whose address is
# URL, and one PATH element; run from PATH by name, in a folder without
# it, it writes a whole report.
installed() {
  local name listed
  for name in random-report.exe LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    [[ -f $folder/$name ]] || fail "the installer of $1 left no $name in $folder"
  done
  unzip -p "$2" '*/random-report.exe' | cmp -s - "$folder/random-report.exe" ||
    fail "the exe installed is not the one of ${2##*/}"
  listed=$(entries)
  [[ $(wc -l <<<"$listed") == 1 && $(cut -f 2- <<<"$listed") == "$1"$'\t'"The random-report developers"$'\t'"${3-}" ]] ||
    fail "after the install of $1, Add/Remove Programs lists: '${listed:-nothing}', not one entry of $1 by its publisher, with the address '${3-}'"
  [[ $(path_elements) == 1 ]] || fail "after the install of $1, the system PATH holds $installed_as_windows $(path_elements) times, not once"
  mkdir -p "$work/elsewhere"
  (cd "$work/elsewhere" && bash "$root/test/e2e.sh" --windows report "set PATH=$(console_path)&& random-report" \
    /nonexistent wine cmd /c) ||
    fail "random-report, run from PATH in a new console after the install of $1, did not write a correct report"
}

console_path >"$work/path.before"
msiexec i "$msi" || {
  cat "$work/msiexec.out" >&2
  fail "msiexec /i ${msi##*/} /qn failed"
}
installed "$later_version" "$zip" "$repositories"
echo "windows installer OK: msiexec /i /qn installs $later_version into ${folder#"$WINEPREFIX/drive_c/"}, with one entry, and random-report runs from PATH"
msiexec i "$next_msi" || {
  cat "$work/msiexec.out" >&2
  fail "msiexec /i ${next_msi##*/} /qn, over $later_version, failed"
}
installed "$third_version" "$next_zip"
echo "windows installer OK: $third_version installs over $later_version, leaving one entry, of $third_version, and one PATH element"
! msiexec i "$msi" || fail "msiexec /i ${msi##*/}, the earlier version, installs over $third_version"
# Refused by its launch condition, which found the later version, and
# whose message Windows shows; Wine's log names the one, not the other.
tr -d '\r' <"$work/msiexec.log" >"$work/msiexec.txt"
grep -qxF "Property(S): WIX_DOWNGRADE_DETECTED = $(property "$next_msi" ProductCode)" "$work/msiexec.txt" ||
  fail "msiexec refused the earlier version, and not because it found the later one"
grep -qxF $'NOT WIX_DOWNGRADE_DETECTED\tA later version of random-report is already installed: remove it first to install this one.' \
  <<<"$(table "$msi" LaunchCondition)" ||
  fail "${msi##*/} has no launch condition that refuses a downgrade with a message"
installed "$third_version" "$next_zip"
echo "windows installer OK: $later_version over $third_version is refused by its launch condition, which says why, and leaves $third_version as it was"
msiexec x "$next_msi" || {
  cat "$work/msiexec.out" >&2
  fail "msiexec /x ${next_msi##*/} /qn failed"
}
[[ ! -e $folder ]] || fail "msiexec /x left $folder: $(ls -A "$folder")"
[[ -z $(entries) ]] || fail "msiexec /x left the Add/Remove Programs entry: $(entries)"
[[ $(path_elements) == 0 ]] || fail "msiexec /x left $installed_as_windows on the system PATH"
console_path | cmp -s - "$work/path.before" || fail "msiexec /x left the PATH '$(console_path)', not '$(cat "$work/path.before")'"
echo "windows installer OK: msiexec /x removes the files, the entry and the PATH element, the rest of PATH as it was"
