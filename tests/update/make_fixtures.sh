#!/usr/bin/env bash
# Makes the signature fixtures in DIR: a test CA with its revocation list, code-signing
# certificates (the expected publisher, another publisher, one without the code-signing usage,
# a self-signed one, one revoked, one with the publisher as a second common name, one under an
# intermediate that may sign code and one under an intermediate limited to TLS servers, one
# under a root of the test root's name that is no anchor), PE
# files signed with them (Authenticode, osslsigncode) and a shell installer with detached CMS
# signatures (openssl cms). Everything is made fresh; nothing is committed.
#
# make_fixtures.sh DIR [PUBLISHER]
set -euo pipefail
dir="$1"
publisher="${2:-Orvanta Test Publisher}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$dir"
cd "$dir"
rm -rf ./*.pem ./*.key ./*.exe ./*.p7s ./installer* ./*.ext ./*.csr ./*.srl ./*.crl crl-db crl.cnf stamp

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 3650 -subj "/CN=Orvanta Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# leaf NAME SUBJECT EKU [ISSUER]
leaf() {
  local issuer="${4:-ca}"
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "$2"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
    -days 3650 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
# authority NAME SUBJECT [EKU]: an intermediate under the test root, limited to EKU when given.
authority() {
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "$2"
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$1.ext"
  [ -n "${3:-}" ] && printf 'extendedKeyUsage=%s\n' "$3" >>"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
leaf publisher "/O=Orvanta Test/CN=$publisher" codeSigning
leaf other "/O=Someone Else Ltd/CN=Someone Else" codeSigning
leaf noeku "/CN=$publisher" serverAuth
# The publisher's name as a second common name of someone else's certificate.
leaf secondcn "/CN=Someone Else/O=Someone Else Ltd/CN=$publisher" codeSigning
# A certificate the root revoked (its list lies beside the anchor, ca.pem.crl).
leaf revoked "/O=Orvanta Test/CN=$publisher" codeSigning
# Intermediates: one that may sign code, one limited to TLS servers.
authority codeca "/CN=Orvanta Test Code Signing CA" codeSigning
leaf viacodeca "/O=Orvanta Test/CN=$publisher" codeSigning codeca
cp codeca.pem viacodeca-extra.pem && cat viacodeca.pem codeca.pem >viacodeca-chain.pem
authority tlsca "/CN=Orvanta Test TLS CA" serverAuth
leaf viatlsca "/O=Orvanta Test/CN=$publisher" codeSigning tlsca
cp tlsca.pem viatlsca-extra.pem && cat viatlsca.pem tlsca.pem >viatlsca-chain.pem
# A root of the same name outside the anchors (tests put it in the system's TLS bundle), and
# the publisher's name under it.
key namesake-ca.key
openssl req -x509 -new -key namesake-ca.key -out namesake-ca.pem -days 3650 \
  -subj "/CN=Orvanta Test Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf namesake "/O=Orvanta Test/CN=$publisher" codeSigning namesake-ca

mkdir -p crl-db
: >crl-db/index.txt
echo 01 >crl-db/crlnumber
printf '[ca]\ndefault_ca=test\n[test]\ndatabase=crl-db/index.txt\ncrlnumber=crl-db/crlnumber\ndefault_md=sha256\ndefault_crl_days=3650\n' >crl.cnf
openssl ca -config crl.cnf -keyfile ca.key -cert ca.pem -revoke revoked.pem 2>/dev/null
openssl ca -config crl.cnf -keyfile ca.key -cert ca.pem -gencrl -out ca.pem.crl 2>/dev/null
key self.key
openssl req -x509 -new -key self.key -out self.pem -days 3650 -subj "/CN=$publisher" \
  -addext "basicConstraints=CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning"

python3 "$here/make_pe.py" unsigned.exe pe32+
python3 "$here/make_pe.py" unsigned32.exe pe32

# sign CERT IN OUT [HASH] [extra osslsigncode options]
sign() {
  local cert="$1" in="$2" out="$3" hash="${4:-sha256}"
  shift 4 2>/dev/null || shift $#
  osslsigncode sign -certs "$cert.pem" -key "$cert.key" -h "$hash" -in "$in" -out "$out" "$@" \
    >/dev/null
}
sign publisher unsigned.exe signed.exe
sign publisher unsigned32.exe signed32.exe
sign publisher unsigned.exe signed-sha1.exe sha1
sign publisher unsigned.exe signed-sha512.exe sha512
sign other unsigned.exe other.exe
sign noeku unsigned.exe noeku.exe
sign self unsigned.exe selfsigned.exe
sign secondcn unsigned.exe secondcn.exe
sign revoked unsigned.exe revoked.exe
sign namesake unsigned.exe namesake.exe
# -certs with the chain (signer first) and the key of the signer.
osslsigncode sign -certs viacodeca-chain.pem -key viacodeca.key -h sha256 -in unsigned.exe \
  -out viacodeca.exe >/dev/null
osslsigncode sign -certs viatlsca-chain.pem -key viatlsca.key -h sha256 -in unsigned.exe \
  -out viatlsca.exe >/dev/null
osslsigncode sign -nest -certs publisher.pem -key publisher.key -h sha256 -in signed.exe \
  -out nested.exe >/dev/null

# One byte of the section's code changed after signing.
python3 - <<'PY'
data = bytearray(open("signed.exe", "rb").read())
data[0x210] ^= 0x01
open("tampered.exe", "wb").write(data)
# Cut inside the certificate table: the table now reaches past the end of the file.
table = int.from_bytes(data[0x40 + 24 + 112 + 32:0x40 + 24 + 112 + 36], "little")
open("truncated.exe", "wb").write(open("signed.exe", "rb").read()[:table + 40])
PY

# The installer of other systems: a script with a detached CMS signature beside it.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "${ORVANTA_INSTALLER_RECORD:-/dev/null}"\n' >installer.sh
cms() {
  local chain=()
  [ -f "$1-extra.pem" ] && chain=(-certfile "$1-extra.pem")
  openssl cms -sign -binary -md "${3:-sha256}" -in "$2" -signer "$1.pem" -inkey "$1.key" \
    "${chain[@]}" -outform DER -out "$4"
}
cms publisher installer.sh sha256 installer.sh.p7s
cp installer.sh installer-other.sh && cms other installer-other.sh sha256 installer-other.sh.p7s
cp installer.sh installer-noeku.sh && cms noeku installer-noeku.sh sha256 installer-noeku.sh.p7s
cp installer.sh installer-self.sh && cms self installer-self.sh sha256 installer-self.sh.p7s
for name in secondcn revoked namesake viacodeca viatlsca; do
  cp installer.sh "installer-$name.sh" && cms "$name" "installer-$name.sh" sha256 "installer-$name.sh.p7s"
done
cp installer.sh installer-sha512.sh && cms publisher installer-sha512.sh sha512 installer-sha512.sh.p7s
cp installer.sh installer-tampered.sh && cp installer.sh.p7s installer-tampered.sh.p7s
printf 'echo tampered\n' >>installer-tampered.sh
cp installer.sh installer-unsigned.sh
touch stamp
