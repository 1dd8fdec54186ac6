# Shared by the install and package tests: a failed check is reported and
# remembered, and the test goes on to show every broken check at once.
failed=0
check() {  # NAME CONDITION...
  local name=$1
  shift
  "$@" || { failed=1; echo "FAILED: $name"; }
}

icon_sizes=(16 24 32 48 64 128 256 512)

# Width and height of a PNG file, from its header.
png_size() {
  local bytes
  bytes=$(od -An -v -tu1 -j16 -N8 -- "$1" 2>/dev/null) || return 1
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$bytes"
  echo "$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4)) $(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))"
}
is_square_png() {  # FILE SIZE
  [ "$(head -c 8 -- "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] && [ "$(png_size "$1")" = "$2 $2" ]
}

# desktop-file-validate says nothing at all, not even a hint.
validates_clean() {
  local out
  out=$(desktop-file-validate "$1" 2>&1) && [ -z "$out" ] || { echo "$out"; return 1; }
}

entry_name=io.vamro.desktop.verdanello.desktop
icon_name=io.vamro.desktop.verdanello.png

# Every install from the build directory rewrites its install manifest, the
# list by which a user removes what they installed from it: keep the user's
# list and put it back when the test ends.
keep_manifest() {  # BUILD_DIR TMP_DIR
  manifest=$1/install_manifest.txt
  manifest_copy=$2/install_manifest.txt.kept
  scratch=$2
  if [ -e "$manifest" ]; then cp -p -- "$manifest" "$manifest_copy"; fi
  trap restore_manifest EXIT
}
restore_manifest() {
  if [ -e "$manifest_copy" ]; then cp -p -- "$manifest_copy" "$manifest"; else rm -f -- "$manifest"; fi
  rm -rf -- "$scratch"
}
