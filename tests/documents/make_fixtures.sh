#!/usr/bin/env bash
# The files the tests of documents and of the register read, made afresh by the build: the sample
# invoices (sample_invoices.py), signed with throw-away certificates made
# here in every form signed invoices circulate in, and broken ones. Nothing
# of it is kept in the repository; the Windows tests read the same folder
# (the build runs this on the Linux side, where openssl is).
#
# Usage: make_fixtures.sh <openssl> <python3> <output folder>
set -euo pipefail
openssl="$1" python="$2" out="$3"
here="$(cd "$(dirname "$0")" && pwd)"

work="$out.new"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

"$python" "$here/sample_invoices.py" samples .

# Two signers: the invoice's own, and a second one who signs the signed
# file again. Their names carry letters outside ASCII on purpose.
certificate() {
  "$openssl" req -x509 -newkey rsa:2048 -nodes -days 2 -utf8 -subj "/CN=$2/O=Prova vesmo" \
    -keyout "$1.key" -out "$1.crt" 2>/dev/null
}
certificate signer "Niccolò Firmatario di Prova"
certificate cosigner "Studio Verdi Controfirma"

# -binary: the bytes are signed as they are, line ends untouched.
sign() { # <who> <in> <out> [options...]
  local who="$1" in="$2" to="$3"
  shift 3
  "$openssl" cms -sign -binary -md sha256 -signer "$who.crt" -inkey "$who.key" -in "$in" -out "$to" "$@"
}

# DER, definite lengths. fpr12_attachments, fpr12_full and fpr12_lotto_full: the
# attachments of signed files.
for f in fpr12_td01 fsm10 fpr12_cp1252 doctype_bomb large fpr12_attachments fpr12_full fpr12_lotto_full; do
  sign signer "$f.xml" "$f.xml.p7m" -nodetach -outform DER
done

# BER as a streaming signer writes it: indefinite lengths, the content as a
# constructed OCTET STRING, in one piece for a small file and in pieces of
# 4 KB for a larger one. Checked, since that is the point of these files.
sign signer fpr12_td01.xml fpr12_td01.ber.p7m -nodetach -stream -outform DER
sign signer large.xml large.ber.p7m -nodetach -stream -outform DER
for f in fpr12_td01.ber.p7m:1 large.ber.p7m:2; do
  file="${f%:*}" least="${f#*:}"
  dump="$("$openssl" asn1parse -inform DER -in "$file")"
  grep -q "l=inf *cons: *OCTET STRING" <<<"$dump" || { echo "$file: no indefinite-length OCTET STRING" >&2; exit 1; }
  pieces=$(grep -cE "^ *[0-9]+:d=6 .*prim: *OCTET STRING" <<<"$dump" || true)
  [ "$pieces" -ge "$least" ] || { echo "$file: content in $pieces piece(s), expected $least or more" >&2; exit 1; }
done

# Base64 text: 64-column lines, one line, PEM armour ("CMS"), a "PKCS7"
# armour around the BER form with Windows line ends.
"$openssl" base64 -in fpr12_td01.xml.p7m -out fpr12_td01.b64lines.p7m
"$openssl" base64 -A -in fpr12_td01.xml.p7m -out fpr12_td01.b64oneline.p7m
sign signer fpr12_td01.xml fpr12_td01.pem.p7m -nodetach -outform PEM
{
  echo "-----BEGIN PKCS7-----"
  "$openssl" base64 -in large.ber.p7m
  echo "-----END PKCS7-----"
} | sed 's/$/\r/' >large.ber.armoured-crlf.p7m

# Signed twice: the signed file signed again by the second signer. And one
# envelope deeper than the reader goes (five).
sign cosigner fpr12_td01.xml.p7m fpr12_td01.xml.p7m.p7m -nodetach -outform DER
cp fpr12_td01.xml nested.0
for i in 1 2 3 4 5; do
  sign signer "nested.$((i - 1))" "nested.$i" -nodetach -outform DER
done
mv nested.5 five_levels.p7m
rm nested.*

# Without the signer's certificate in the envelope.
sign signer fpr12_td01.xml nocerts.p7m -nodetach -nocerts -outform DER

# A bulk download's kind of archive, for the attachments: a signed invoice in
# a folder, its metadata file, a plain invoice, and a file that is none.
"$python" - <<'EOF'
import zipfile
with zipfile.ZipFile("massivo_allegati.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name, source in (("dir/IT04455667788_ALL01.xml.p7m", "fpr12_attachments.xml.p7m"),
                         ("dir/IT04455667788_ALL01.xml.p7m_metaDato.xml", None),
                         ("IT04455667788_LOT.xml", "fpr12_lotto_full.xml"), ("leggimi.txt", None)):
        data = open(source, "rb").read() if source else b"<metadati/>\n"
        z.writestr(zipfile.ZipInfo(name, (2024, 3, 15, 10, 30, 0)), data, zipfile.ZIP_DEFLATED)
EOF

# Broken ones.
size=$(wc -c <fpr12_td01.xml.p7m)
head -c $((size / 2)) fpr12_td01.xml.p7m >truncated.p7m
head -c $((size - 1)) fpr12_td01.xml.p7m >last_byte_missing.p7m
sign signer fpr12_td01.xml detached.p7m -outform DER
"$openssl" cms -data_create -binary -in fpr12_td01.xml -outform DER -out not_signed.p7m
printf '%%PDF-1.4\nnot an invoice\n' >document.pdf
sign signer document.pdf signed_pdf.p7m -nodetach -outform DER
rm document.pdf
"$python" - <<'EOF'
import random
r = random.Random(7)
# Random bytes, and random bytes behind the start of an ASN.1 SEQUENCE.
open("random.p7m", "wb").write(bytes([0xA7]) + bytes(r.randrange(256) for _ in range(3000)))
open("random_sequence.p7m", "wb").write(b"\x30\x82\x0b\xb8" + bytes(r.randrange(256) for _ in range(3000)))
# A character outside the base64 alphabet in the middle of the text.
text = open("fpr12_td01.b64lines.p7m", "rb").read()
open("bad_base64.p7m", "wb").write(text[:200] + b"!" + text[201:])
EOF
: >empty.p7m

rm -f ./*.key
rm -rf "$out"
mv "$work" "$out"
