#!/usr/bin/env bash
# Makes the self-signed certificate that the fixture web services present and
# that the test flavour trusts: OUTDIR/cert.pem and OUTDIR/key.pem.
#
# The certificate is its own trust anchor (CA:TRUE), so libcurl's CAINFO and
# GLib's TLS database can both take it as is. Safe to run again and in
# parallel: a still-valid matching pair is kept, and a new pair is written
# under a lock into temporary files that are then renamed into place.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
outdir=$1
mkdir -p -- "$outdir"
cert="$outdir/cert.pem"
key="$outdir/key.pem"

# Keeps a pair that is still valid for a good while and whose key fits.
pair_is_usable() {
  [ -s "$cert" ] && [ -s "$key" ] || return 1
  openssl x509 -in "$cert" -noout -checkend 43200 >/dev/null 2>&1 || return 1
  local cert_pub key_pub
  cert_pub=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) || return 1
  key_pub=$(openssl pkey -in "$key" -pubout 2>/dev/null) || return 1
  [ "$cert_pub" = "$key_pub" ]
}

exec 9>"$outdir/.lock"
flock 9

if pair_is_usable; then
  exit 0
fi

work=$(mktemp -d "$outdir/.new.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# An own configuration, so the system's openssl.cnf adds nothing unexpected.
cat >"$work/req.cnf" <<'CNF'
[req]
distinguished_name = dn
x509_extensions = ext
prompt = no

[dn]
CN = vamro.localhost test certificate

[ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature, keyCertSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = @names

[names]
DNS.1 = app.vamro.localhost
DNS.2 = www.vamro.localhost
DNS.3 = vamro.localhost
DNS.4 = other.vamro.localhost
DNS.5 = foreign.localhost
DNS.6 = localhost
IP.1 = 127.0.0.1
IP.2 = ::1
CNF

(
  umask 077
  openssl req -x509 -config "$work/req.cnf" \
    -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 2 -sha256 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" || {
      cat "$work/openssl.log" >&2
      exit 1
    }
)
chmod 0644 "$work/cert.pem"

# Key first: a reader that checks the certificate's presence finds a key too.
mv -f -- "$work/key.pem" "$key"
mv -f -- "$work/cert.pem" "$cert"
