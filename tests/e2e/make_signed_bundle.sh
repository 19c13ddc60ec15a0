#!/usr/bin/env bash
# Makes the signed bundle that the e2e tests install: the sample patch bundled by
# vpatch.exe (under Wine), then signed for real with osslsigncode and a throwaway
# certificate made here, as a patch author signs a bundle after making it.
# Usage: make_signed_bundle.sh BIN_DIR OUTPUT
set -euo pipefail
bin=$1
out=$2
wine_run=$(cd "$(dirname "$0")/../../cmake" && pwd)/wine-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir game
"$wine_run" "$bin/vardelm-sample.exe" game sample.patch >/dev/null
"$wine_run" "$bin/vpatch.exe" bundle sample.patch -o bundle.exe >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Vardelm test signer" 2>/dev/null
osslsigncode sign -certs cert.pem -key key.pem -n "Vardelm patch" -in bundle.exe \
  -out signed.exe >/dev/null
osslsigncode verify -CAfile cert.pem signed.exe >/dev/null
mkdir -p "$(dirname "$out")"
cp signed.exe "$out"
