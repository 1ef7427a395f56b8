"""Certificates that openssl will not make: reads one that it made, changes its
signed part or its signature, and signs it again with the issuer's key.
Used by make_test_certificates.sh; Python 3 standard library and openssl only.

  reshape_certificate.py short-r <cert.pem> <issuer P-256 key> <out.pem> <padded out.pem>
  reshape_certificate.py duplicate-extension <cert.pem> <issuer key> <out.pem> <extension OID>
  reshape_certificate.py inner-algorithm <cert.pem> <issuer key> <out.pem> <signature algorithm OID>

The last two sign again by SHA-256 with the signature algorithm the certificate names outside.
"""

import base64
import hashlib
import subprocess
import sys


# ---- DER ---------------------------------------------------------------------

def read_element(data, at=0):
    """(tag, contents start, end) of the element at `at`."""
    tag, length = data[at], data[at + 1]
    start = at + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def children(data):
    """The elements of a constructed element's contents, whole."""
    out, at = [], 0
    while at < len(data):
        _, _, end = read_element(data, at)
        out.append(data[at:end])
        at = end
    return out


def contents(element):
    _, start, end = read_element(element)
    return element[start:end]


def encode(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        size = (n.bit_length() + 7) // 8
        head = bytes([0x80 | size]) + n.to_bytes(size, "big")
    return bytes([tag]) + head + body


def integer(value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return encode(0x02, body)


def object_identifier(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytearray([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            chunk.append(0x80 | (arc & 0x7F))
        body += bytes(reversed(chunk))
    return encode(0x06, bytes(body))


def read_pem(path):
    text = open(path, encoding="ascii").read()
    body = text.split("-----")[2]
    return base64.b64decode("".join(body.split()))


def write_pem(path, der):
    b64 = base64.b64encode(der).decode("ascii")
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    with open(path, "w", encoding="ascii") as f:
        f.write("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n")


def certificate_parts(der):
    """(TBSCertificate, signature algorithm, signature bit string), each whole."""
    return children(contents(der))


def assemble(tbs, algorithm, signature):
    return encode(0x30, tbs + algorithm + encode(0x03, b"\x00" + signature))


def sign_sha256(tbs, key_path):
    return subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path], input=tbs, check=True,
                          capture_output=True).stdout


def tbs_fields(tbs):
    """The TBSCertificate's fields, whole: version, serial, signature, issuer,
    validity, subject, key, extensions."""
    return children(contents(tbs))


def duplicate_extension(cert_path, key_path, out_path, oid):
    """The extension named `oid` twice, the copy right after the original."""
    tbs, algorithm, _ = certificate_parts(read_pem(cert_path))
    fields = tbs_fields(tbs)
    wanted = object_identifier(oid)
    extensions = []
    for extension in children(contents(contents(fields[-1]))):
        extensions.append(extension)
        if children(contents(extension))[0] == wanted:
            extensions.append(extension)
    if len(extensions) == len(children(contents(contents(fields[-1])))):
        sys.exit("no extension " + oid)
    fields[-1] = encode(0xA3, encode(0x30, b"".join(extensions)))
    tbs = encode(0x30, b"".join(fields))
    write_pem(out_path, assemble(tbs, algorithm, sign_sha256(tbs, key_path)))


def inner_algorithm(cert_path, key_path, out_path, oid):
    """The signed part names another signature algorithm than the outer one."""
    tbs, algorithm, _ = certificate_parts(read_pem(cert_path))
    fields = tbs_fields(tbs)
    fields[2] = encode(0x30, object_identifier(oid) + b"".join(children(contents(fields[2]))[1:]))
    tbs = encode(0x30, b"".join(fields))
    write_pem(out_path, assemble(tbs, algorithm, sign_sha256(tbs, key_path)))


# ---- ECDSA on P-256, with the nonce chosen here ---------------------------------

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def add(p1, p2):
    (x1, y1), (x2, y2) = p1, p2
    if p1 == p2:
        slope = (3 * x1 * x1 - 3) * pow(2 * y1, -1, P) % P
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (slope * slope - x1 - x2) % P
    return x3, (slope * (x1 - x3) - y1) % P


def p256_private_scalar(key_path):
    der = subprocess.run(["openssl", "ec", "-in", key_path, "-outform", "DER"], check=True,
                         capture_output=True).stdout
    # ECPrivateKey: version, privateKey OCTET STRING, ...
    return int.from_bytes(contents(children(contents(der))[1]), "big")


def short_r(cert_path, key_path, out_path, padded_path):
    """Signs again with nonces 1, 2, 3, ... until r = x(kG) mod n has fewer than
    32 significant bytes: 1 nonce in 256 gives one, so the walk is short; it is
    bounded all the same. The padded copy writes that r with one zero byte more
    than DER allows."""
    tbs, algorithm, _ = certificate_parts(read_pem(cert_path))
    d = p256_private_scalar(key_path)
    z = int.from_bytes(hashlib.sha256(tbs).digest(), "big")
    point = G
    for k in range(1, 1 << 16):
        r = point[0] % N
        if 0 < r < 1 << 248:
            s = pow(k, -1, N) * (z + r * d) % N
            if s != 0:
                signature = encode(0x30, integer(r) + integer(s))
                write_pem(out_path, assemble(tbs, algorithm, signature))
                padded = encode(0x30, encode(0x02, b"\x00" + contents(integer(r))) + integer(s))
                write_pem(padded_path, assemble(tbs, algorithm, padded))
                return
        point = add(point, G)
    sys.exit("no short r found")


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    {"short-r": short_r, "duplicate-extension": duplicate_extension,
     "inner-algorithm": inner_algorithm}[command](*arguments)
