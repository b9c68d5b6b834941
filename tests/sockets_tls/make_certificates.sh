#!/usr/bin/env bash
# Makes the certificates of the TLS tests in folder $1 with certtool: an authority (ca),
# a server certificate for DNS localhost and IP 127.0.0.1 (server), an expired one (expired),
# one for another name (other), and one from an authority the tests never trust (stranger).
# Each certificate comes with its key (<name>.key) in PEM, and the server's also in DER.
set -euo pipefail
cd "$1"
key() { certtool --generate-privkey --key-type=ecdsa --sec-param=high --outfile "$1.key" 2>/dev/null; }
# Serial numbers differ between runs and are never 0 or repeated within one run: two
# certificates of one authority must not share a serial.
count=0
template() {  # name cn extra-lines...
  local name=$1 cn=$2
  shift 2
  count=$((count + 1))
  { echo "cn = \"$cn\""; echo "serial = $(( (RANDOM << 4) + count ))"; printf '%s\n' "$@"; } \
    > "$name.tmpl"
}
authority() {  # name
  key "$1"
  template "$1" "Varmora test authority $1" "ca" "cert_signing_key" "crl_signing_key" \
    "expiration_days = 30"
  certtool --generate-self-signed --load-privkey "$1.key" --template "$1.tmpl" \
    --outfile "$1.pem" 2>/dev/null
}
leaf() {  # name authority template-lines...
  local name=$1 ca=$2
  shift 2
  key "$name"
  template "$name" "$name" "tls_www_server" "signing_key" "encryption_key" "$@"
  certtool --generate-certificate --load-privkey "$name.key" --load-ca-certificate "$ca.pem" \
    --load-ca-privkey "$ca.key" --template "$name.tmpl" --outfile "$name.pem" 2>/dev/null
}
authority ca
authority strange_ca
leaf server ca "dns_name = localhost" "ip_address = 127.0.0.1" "expiration_days = 30"
leaf expired ca "dns_name = localhost" "ip_address = 127.0.0.1" \
  "activation_date = \"2001-01-01 00:00:00\"" "expiration_date = \"2002-01-01 00:00:00\""
leaf other ca "dns_name = other.example" "ip_address = 127.0.0.9" "expiration_days = 30"
leaf stranger strange_ca "dns_name = localhost" "ip_address = 127.0.0.1" "expiration_days = 30"
certtool --certificate-info --infile server.pem --outder --outfile server.der 2>/dev/null
certtool --key-info --infile server.key --outder --outfile server.key.der 2>/dev/null
certtool --certificate-info --infile ca.pem --outder --outfile ca.der 2>/dev/null
# The server's key as encrypted PKCS #8 (password "pass-word"), in DER and in PEM.
certtool --to-p8 --load-privkey server.key --password=pass-word --outder \
  --outfile server.enc.der 2>/dev/null
certtool --to-p8 --load-privkey server.key --password=pass-word --outfile server.enc.key \
  2>/dev/null
