"""TLS fronts on 127.0.0.1 that relay each connection to a plain upstream port
and shape the TLS session the client sees:

  EmptyRecordFront    writes the server's records by hand after the handshake
                      (keys from the key log), by placement: a record without
                      data "before_each" record or "once" in the middle of the
                      first reply; or "key_update": a TLS 1.3 KeyUpdate in the
                      middle of the first reply, later records under the next
                      traffic secret
  RenegotiatingFront  TLS 1.2 through OpenSSL itself: before the first reply of
                      a connection it sends a HelloRequest and waits until the
                      client has renegotiated
  RelayFront          Python's own TLS, optionally pinned to one protocol
                      version; counts what clients send after a handshake

As a program (for the C++ tests):
  tls_front.py LOG CERT KEY UPSTREAM_PORT KIND [OPTION]
KIND is "empty" (OPTION: placement, version "1.2"/"1.3" after a comma, e.g.
"before_each,1.3"), "renegotiate" or "relay" (OPTION: the only version, "1.0"
to "1.3"). It prints "PORT n" and logs JSON lines ("handshake", "refused",
"key update", "renegotiated", "no client hello", "failed")."""

import ctypes
import hashlib
import hmac
import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import warnings

from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

APPLICATION_DATA, ALERT, HANDSHAKE = 23, 21, 22
KEY_UPDATE = 24
VERSIONS = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
            "1.3": ssl.TLSVersion.TLSv1_3}


class Front:
    """Accepts connections on its own thread; `serve(client)` handles one."""

    def __init__(self, upstream_port, log=None):
        self.upstream_port = upstream_port
        self.log_path = log
        self.lock = threading.Lock()
        self.events = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def log(self, event, **fields):
        entry = dict(event=event, **fields)
        with self.lock:
            self.events.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")

    def logged(self, event):
        """The entries of that event so far."""
        with self.lock:
            return [e for e in self.events if e["event"] == event]

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve_closing, args=(client,), daemon=True).start()

    def _serve_closing(self, client):
        try:
            self.serve(client)
        except Exception as e:  # pylint: disable=broad-except
            self.log("failed", error=repr(e))
        finally:
            client.close()

    def close(self):
        self.listener.close()


class RelayFront(Front):
    """Relays each connection that completes the handshake; `received` counts
    the bytes any client sent after one."""

    def __init__(self, cert, key, upstream_port, version=None, log=None):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # The client alone judges keys and suites: this front offers weak ones
        # too (an RSA 1024 certificate, the suites of old versions).
        self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        self.context.load_cert_chain(cert, key)
        if version is not None:
            with warnings.catch_warnings():
                # Old versions are what some fronts are for.
                warnings.simplefilter("ignore", DeprecationWarning)
                self.context.minimum_version = self.context.maximum_version = version
        self.received = 0
        super().__init__(upstream_port, log)

    def serve(self, client):
        try:
            secure = self.context.wrap_socket(client, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.log("refused", reason=getattr(e, "reason", None) or repr(e))
            return
        self.log("handshake", version=secure.version(), tickets=self.context.num_tickets)
        with secure, socket.create_connection(("127.0.0.1", self.upstream_port)) as upstream:
            self._relay(secure, upstream)

    def _relay(self, secure, upstream):
        def pump(source, sink, count):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    if count:
                        with self.lock:
                            self.received += len(data)
                    sink.sendall(data)
            except OSError:
                pass
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, secure, False), daemon=True)
        back.start()
        pump(secure, upstream, True)
        back.join(10)


# --- certificates --------------------------------------------------------------

def make_authority(folder):
    """A P-256 test authority in `folder`: (certificate, key) paths."""
    cert, key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "30", "-subj", "/CN=Tolvane Test Authority", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def make_certificate(folder, name, authority=None, san=None, days=30, key_type=("ec", "ec_paramgen_curve:prime256v1")):
    """A server certificate for CN=127.0.0.1 with those alternative names,
    signed by `authority` (certificate, key) or, without one, by itself:
    (certificate, key) paths. `key_type` is openssl's -newkey and -pkeyopt."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    ext = os.path.join(folder, name + ".cnf")
    with open(ext, "w", encoding="utf-8") as f:
        f.write("basicConstraints = critical, CA:false\nextendedKeyUsage = serverAuth\n")
        if san:
            f.write("subjectAltName = %s\n" % san)
    request = os.path.join(folder, name + ".csr")
    new_key = ["-newkey", key_type[0]] + (["-pkeyopt", key_type[1]] if len(key_type) > 1 else [])
    subprocess.run(["openssl", "req", "-new", *new_key, "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key,
                    "-out", request], check=True, capture_output=True)
    signer = ["-CA", authority[0], "-CAkey", authority[1]] if authority else ["-signkey", key]
    subprocess.run(["openssl", "x509", "-req", "-in", request, *signer, "-days", str(days), "-extfile", ext,
                    "-out", cert], check=True, capture_output=True)
    return cert, key


def add_to_certificate_folder(folder, certificate):
    """A copy of `certificate` in `folder` under its subject's hash, as
    OpenSSL's certificate folders hold them (a copy: wine shows no links)."""
    os.makedirs(folder, exist_ok=True)
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", certificate], check=True,
                                  capture_output=True, text=True).stdout.strip()
    with open(certificate, "rb") as source, open(os.path.join(folder, subject_hash + ".0"), "wb") as copy:
        copy.write(source.read())


# --- records written by hand ------------------------------------------------

def _hmac(key, data, digest):
    return hmac.new(key, data, digest).digest()


def _tls12_prf(secret, label, seed, length, digest):
    seed = label + seed
    out, a = b"", seed
    while len(out) < length:
        a = _hmac(secret, a, digest)
        out += _hmac(secret, a + seed, digest)
    return out[:length]


def _hkdf_expand_label(secret, label, length, digest):
    full = b"tls13 " + label
    info = length.to_bytes(2, "big") + bytes([len(full)]) + full + b"\x00"
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = _hmac(secret, block + info + bytes([counter]), digest)
        out += block
        counter += 1
    return out[:length]


class RecordWriter:
    """The server's side of the record protection, from the handshake's secrets."""

    def __init__(self, version, cipher, client_random, server_random, keylog):
        self.version = version
        self.seq = 0
        digest = hashlib.sha384 if "SHA384" in cipher else hashlib.sha256
        aead = ChaCha20Poly1305 if "CHACHA20" in cipher else AESGCM
        key_size = 16 if ("AES128" in cipher or "AES_128" in cipher) else 32
        secrets = {}
        for line in keylog.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] == client_random.hex():
                secrets[parts[0]] = bytes.fromhex(parts[2])
        if version == "TLSv1.3":
            self.digest, self.aead_kind, self.key_size = digest, aead, key_size
            self._protect_with(secrets["SERVER_TRAFFIC_SECRET_0"])
        else:
            if aead is not AESGCM:
                raise ValueError("TLS 1.2 records by hand: AES-GCM only")
            block = _tls12_prf(secrets["CLIENT_RANDOM"], b"key expansion", server_random + client_random,
                               2 * key_size + 8, digest)
            self.aead = AESGCM(block[key_size:2 * key_size])
            self.salt = block[2 * key_size + 4:2 * key_size + 8]
            # The server's Finished took sequence number 0.
            self.seq = 1

    def _protect_with(self, secret):
        self.secret = secret
        self.aead = self.aead_kind(_hkdf_expand_label(secret, b"key", self.key_size, self.digest))
        self.iv = _hkdf_expand_label(secret, b"iv", 12, self.digest)
        self.seq = 0

    def key_update(self):
        """A KeyUpdate the client need not answer (TLS 1.3); the records after
        it are protected under the next traffic secret."""
        record = self.record(HANDSHAKE, bytes([KEY_UPDATE, 0, 0, 1, 0]))
        self._protect_with(_hkdf_expand_label(self.secret, b"traffic upd", self.digest().digest_size, self.digest))
        return record

    def reopen(self, records):
        """The (type, data) of records the session itself protected (TLS 1.3);
        they are never sent, so ours take their sequence numbers."""
        opened = []
        while len(records) >= 5:
            length = int.from_bytes(records[3:5], "big")
            header, body, records = records[:5], records[5:5 + length], records[5 + length:]
            nonce = bytes(a ^ b for a, b in zip(self.iv, bytes(4) + self.seq.to_bytes(8, "big")))
            self.seq += 1
            inner = self.aead.decrypt(nonce, body, header).rstrip(b"\x00")
            opened.append((inner[-1], inner[:-1]))
        self.seq = 0
        return opened

    def record(self, content_type, data):
        seq = self.seq.to_bytes(8, "big")
        self.seq += 1
        if self.version == "TLSv1.3":
            nonce = bytes(a ^ b for a, b in zip(self.iv, bytes(4) + seq))
            inner = data + bytes([content_type])
            header = bytes([APPLICATION_DATA, 3, 3]) + (len(inner) + 16).to_bytes(2, "big")
            return header + self.aead.encrypt(nonce, inner, header)
        aad = seq + bytes([content_type, 3, 3]) + len(data).to_bytes(2, "big")
        body = seq + self.aead.encrypt(self.salt + seq, data, aad)
        return bytes([content_type, 3, 3]) + len(body).to_bytes(2, "big") + body


def _hello_random(data):
    """The random of the first handshake message in `data` (a whole record)."""
    if len(data) < 43 or data[0] != HANDSHAKE:
        return None
    return data[11:43]


class EmptyRecordFront(Front):
    def __init__(self, cert, key, upstream_port, placement="before_each", version="1.3", log=None):
        super().__init__(upstream_port, log)
        self.placement = placement
        self.keylog = tempfile.NamedTemporaryFile(prefix="tls-front-", suffix=".keys", delete=False).name
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.context.keylog_filename = self.keylog
        if placement == "key_update" and version != "1.3":
            raise ValueError("a KeyUpdate is TLS 1.3's")
        if version == "1.2":
            self.context.maximum_version = ssl.TLSVersion.TLSv1_2
            self.context.set_ciphers("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384")
        else:
            self.context.minimum_version = ssl.TLSVersion.TLSv1_3

    def close(self):
        super().close()
        try:
            os.unlink(self.keylog)
        except OSError:
            pass

    def _shaped(self, writer, kind, data, first):
        """The records of `data`, with what the placement puts among them."""
        if self.placement == "before_each":
            return writer.record(APPLICATION_DATA, b"") + writer.record(kind, data)
        if self.placement in ("once", "key_update") and first and len(data) > 1:
            half = len(data) // 2
            records = writer.record(kind, data[:half])
            if self.placement == "once":
                records += writer.record(APPLICATION_DATA, b"")
            else:
                records += writer.key_update()
                self.log("key update")
            return records + writer.record(kind, data[half:])
        return writer.record(kind, data)

    def serve(self, client):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)
        client_random = server_random = None
        first = True
        while True:
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            sent = outgoing.read()
            if server_random is None:
                server_random = _hello_random(sent)
            if done:
                break
            client.sendall(sent)
            data = client.recv(65536)
            if not data:
                return
            if first:
                client_random = _hello_random(data)
                first = False
            incoming.write(data)
        with open(self.keylog, encoding="ascii") as f:
            keylog = f.read()
        writer = RecordWriter(tls.version(), tls.cipher()[0], client_random, server_random, keylog)
        if tls.version() == "TLSv1.3":
            # The session tickets, protected again as our own records.
            tickets = writer.reopen(sent)
            client.sendall(b"".join(self._shaped(writer, kind, data, first=False) for kind, data in tickets))
        else:
            client.sendall(sent)
        self.log("handshake", version=tls.version())
        upstream = socket.create_connection(("127.0.0.1", self.upstream_port))

        def back():
            replies = 0
            try:
                while True:
                    data = upstream.recv(16384)
                    if not data:
                        break
                    client.sendall(self._shaped(writer, APPLICATION_DATA, data, first=replies == 0))
                    replies += 1
                client.sendall(writer.record(ALERT, b"\x01\x00"))
            except OSError:
                pass
            for end in (client, upstream):
                try:
                    end.shutdown(socket.SHUT_WR)
                except OSError:
                    pass

        replier = threading.Thread(target=back, daemon=True)
        replier.start()
        try:
            while True:
                try:
                    plain = tls.read(65536)
                    if not plain:
                        break
                    upstream.sendall(plain)
                    continue
                except ssl.SSLWantReadError:
                    pass
                # What the session writes on its own (an answer to close_notify)
                # would break the sequence of our records.
                outgoing.read()
                data = client.recv(65536)
                if not data:
                    break
                incoming.write(data)
        except (ssl.SSLError, OSError):
            pass
        try:
            upstream.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        replier.join(30)
        upstream.close()


# --- renegotiation through OpenSSL ------------------------------------------

class _OpenSsl:
    def __init__(self):
        lib = ctypes.CDLL("libssl.so.3")
        p, i, s = ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p
        for name, result, args in (
                ("TLS_server_method", p, []), ("SSL_CTX_new", p, [p]), ("SSL_CTX_free", None, [p]),
                ("SSL_CTX_use_certificate_chain_file", i, [p, s]), ("SSL_CTX_use_PrivateKey_file", i, [p, s, i]),
                ("SSL_CTX_ctrl", ctypes.c_long, [p, i, ctypes.c_long, p]), ("SSL_new", p, [p]),
                ("SSL_free", None, [p]), ("SSL_set_fd", i, [p, i]), ("SSL_accept", i, [p]),
                ("SSL_read", i, [p, p, i]), ("SSL_write", i, [p, p, i]), ("SSL_get_error", i, [p, i]),
                ("SSL_pending", i, [p]), ("SSL_renegotiate", i, [p]), ("SSL_do_handshake", i, [p]),
                ("SSL_renegotiate_pending", i, [p]), ("SSL_shutdown", i, [p])):
            function = getattr(lib, name)
            function.restype, function.argtypes = result, args
        self.lib = lib


SSL_CTRL_CLEAR_MODE, SSL_CTRL_SET_MAX_PROTO_VERSION = 78, 124
SSL_MODE_AUTO_RETRY, TLS1_2_VERSION, SSL_ERROR_WANT_READ = 0x4, 0x0303, 2


class RenegotiatingFront(Front):
    def __init__(self, cert, key, upstream_port, log=None, wait=20.0):
        super().__init__(upstream_port, log)
        self.ossl = _OpenSsl().lib
        self.wait = wait
        self.context = self.ossl.SSL_CTX_new(self.ossl.TLS_server_method())
        if (self.ossl.SSL_CTX_use_certificate_chain_file(self.context, cert.encode()) != 1 or
                self.ossl.SSL_CTX_use_PrivateKey_file(self.context, key.encode(), 1) != 1):
            raise ValueError("cannot load the certificate")
        self.ossl.SSL_CTX_ctrl(self.context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, None)
        # A read that handled only handshake records returns, so the wait for the
        # client's part of the renegotiation can time out.
        self.ossl.SSL_CTX_ctrl(self.context, SSL_CTRL_CLEAR_MODE, SSL_MODE_AUTO_RETRY, None)

    def serve(self, client):
        ossl = self.ossl
        tls = ossl.SSL_new(self.context)
        try:
            ossl.SSL_set_fd(tls, client.fileno())
            if ossl.SSL_accept(tls) != 1:
                return
            self.log("handshake", version="TLSv1.2")
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            try:
                self._relay(tls, client, upstream)
            finally:
                upstream.close()
        finally:
            ossl.SSL_free(tls)

    def _read(self, tls, upstream, buffer):
        """One SSL_read; what it gives goes upstream. False at the end."""
        n = self.ossl.SSL_read(tls, buffer, len(buffer))
        if n > 0:
            upstream.sendall(buffer.raw[:n])
            return True
        return self.ossl.SSL_get_error(tls, n) == SSL_ERROR_WANT_READ

    def _relay(self, tls, client, upstream):
        ossl = self.ossl
        buffer = ctypes.create_string_buffer(65536)
        renegotiated = False
        while True:
            if ossl.SSL_pending(tls) == 0:
                readable, _, _ = select.select([client, upstream], [], [], 60)
                if not readable:
                    return
            else:
                readable = [client]
            if client in readable and not self._read(tls, upstream, buffer):
                upstream.shutdown(socket.SHUT_WR)
                return
            if upstream in readable:
                data = upstream.recv(65536)
                if not data:
                    ossl.SSL_shutdown(tls)
                    return
                if not renegotiated:
                    renegotiated = True
                    if not self._renegotiate(tls, client, upstream, buffer):
                        return
                view = ctypes.create_string_buffer(data, len(data))
                if ossl.SSL_write(tls, view, len(data)) <= 0:
                    return

    def _renegotiate(self, tls, client, upstream, buffer):
        ossl = self.ossl
        if ossl.SSL_renegotiate(tls) != 1 or ossl.SSL_do_handshake(tls) != 1:
            return False
        while ossl.SSL_renegotiate_pending(tls):
            if ossl.SSL_pending(tls) == 0:
                readable, _, _ = select.select([client], [], [], self.wait)
                if not readable:
                    self.log("no client hello")
                    return False
            if not self._read(tls, upstream, buffer):
                return False
        self.log("renegotiated")
        return True


def main():
    log, cert, key, upstream, kind = sys.argv[1:6]
    option = sys.argv[6] if len(sys.argv) > 6 else ""
    if kind == "empty":
        placement, _, version = option.partition(",")
        front = EmptyRecordFront(cert, key, int(upstream), placement or "before_each", version or "1.3", log=log)
    elif kind == "relay":
        front = RelayFront(cert, key, int(upstream), VERSIONS[option] if option else None, log=log)
    else:
        front = RenegotiatingFront(cert, key, int(upstream), log=log)
    # Ended by SIGTERM: the key log goes with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("PORT %d" % front.port, flush=True)
    try:
        threading.Event().wait()
    finally:
        front.close()


if __name__ == "__main__":
    main()
