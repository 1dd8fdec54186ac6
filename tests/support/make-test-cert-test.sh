#!/usr/bin/env bash
# Checks make-test-cert.sh: parallel runs agree on one matching pair, a good
# pair is kept, a broken one is replaced.
set -uo pipefail

make_cert=$(dirname "$(readlink -f -- "$0")")/make-test-cert.sh
dir=$(mktemp -d "${TMPDIR:-/tmp}/vamro-cert-test.XXXXXX")
trap 'rm -rf -- "$dir"' EXIT

passed=0
failed=0
check() {  # NAME CONDITION...
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
pair_matches() {
  [ "$(openssl x509 -in "$dir/out/cert.pem" -noout -pubkey)" = \
    "$(openssl pkey -in "$dir/out/key.pem" -pubout)" ]
}

pids=()
for _ in 1 2 3 4; do
  "$make_cert" "$dir/out" & pids+=($!)
done
ok=1
for p in "${pids[@]}"; do wait "$p" || ok=0; done
check "parallel runs succeed" [ $ok -eq 1 ]
check "certificate and key match" pair_matches
check "no temporary files are left" [ -z "$(find "$dir/out" -name '.new.*')" ]

text=$(openssl x509 -in "$dir/out/cert.pem" -noout -text)
check "is its own trust anchor" grep -q "CA:TRUE" <<<"$text"
for name in DNS:app.vamro.localhost DNS:www.vamro.localhost DNS:vamro.localhost \
    DNS:other.vamro.localhost DNS:foreign.localhost DNS:localhost \
    "IP Address:127.0.0.1" "IP Address:0:0:0:0:0:0:0:1"; do
  check "names $name" grep -q "$name" <<<"$text"
done
valid_for() { openssl x509 -in "$dir/out/cert.pem" -noout -checkend "$1" >/dev/null; }
gone_within() { ! valid_for "$1"; }
check "valid now and tomorrow" valid_for 86000
check "gone in three days" gone_within 259200
check "verifies against itself" openssl verify -CAfile "$dir/out/cert.pem" "$dir/out/cert.pem" >/dev/null

before=$(sha256sum "$dir/out/cert.pem")
"$make_cert" "$dir/out"
check "a good pair is kept" [ "$before" = "$(sha256sum "$dir/out/cert.pem")" ]

printf 'garbage\n' >"$dir/out/key.pem"
"$make_cert" "$dir/out"
check "a broken pair is replaced" pair_matches

"$make_cert" 2>/dev/null
check "no directory is a usage error" [ $? -eq 2 ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
