#!/usr/bin/env bash
# Makes a throw-away certificate authority and two server certificates it
# signs, for the Vertex stand-in:
#   make-certs.sh DIR HOST...
# DIR/ca.pem          the authority (the only one a test trusts)
# DIR/server.{pem,key} a certificate for every HOST given
# DIR/other.{pem,key}  a certificate for another host (other.example)
set -euo pipefail
dir="${1:?usage: make-certs.sh DIR HOST...}"
shift
(($#)) || { echo "make-certs.sh: name at least one host" >&2; exit 2; }
mkdir -p "$dir"
cd "$dir"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavro test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout ca.key -out ca.pem 2>/dev/null

issue() {
    local name=$1 san=$2
    local cn=${san%%,*}
    openssl req -newkey rsa:2048 -nodes -subj "/CN=${cn#DNS:}" -keyout "$name.key" -out "$name.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$name.ext"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    rm -f "$name.csr" "$name.ext"
}
hosts=()
for h in "$@"; do hosts+=("DNS:$h"); done
issue server "$(IFS=,; echo "${hosts[*]}")"
issue other "DNS:other.example"
