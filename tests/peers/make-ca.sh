#!/usr/bin/env bash
# Makes a fresh certificate authority and the one server certificate the stand-ins serve:
#   <dir>/ca.pem          the CA certificate (what clients trust)
#   <dir>/server.pem      the leaf for localhost and 127.0.0.1, signed by that CA
#   <dir>/server-key.pem  the leaf's private key (mode 0600)
# The CA's own key never touches the disk outside a private temporary folder and is destroyed once the
# leaf is signed, so nothing else can ever be signed with it. Nothing here is committed.
#   tests/peers/make-ca.sh <dir>
set -euo pipefail
dir=${1:?usage: make-ca.sh <dir>}
mkdir -p "$dir"
scratch=$(mktemp -d "$dir/.make-ca.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
umask 077

cat >"$scratch/leaf.ext" <<'EOF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

stamp=$(date -u +%Y%m%dT%H%M%SZ)
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 7 \
  -subj "/O=QuillNote tests/CN=QuillNote test CA $stamp" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$scratch/ca-key.pem" -out "$scratch/ca.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 \
  -subj "/O=QuillNote tests/CN=localhost" \
  -keyout "$scratch/server-key.pem" -out "$scratch/server.csr" 2>/dev/null
openssl x509 -req -in "$scratch/server.csr" -CA "$scratch/ca.pem" -CAkey "$scratch/ca-key.pem" \
  -set_serial "0x$(openssl rand -hex 16)" -days 7 -sha256 -extfile "$scratch/leaf.ext" \
  -out "$scratch/server.pem" 2>/dev/null

chmod 644 "$scratch/ca.pem" "$scratch/server.pem"
chmod 600 "$scratch/server-key.pem"
# Key first, CA last: a reader that sees the new CA also sees the leaf it signed.
mv -f "$scratch/server-key.pem" "$dir/server-key.pem"
mv -f "$scratch/server.pem" "$dir/server.pem"
mv -f "$scratch/ca.pem" "$dir/ca.pem"
