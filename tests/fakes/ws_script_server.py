"""A scripted WebSocket server on 127.0.0.1 for the WebSocket client's tests.

Usage: ws_script_server.py LOG_FILE SCRIPT_JSON [CERT_FILE KEY_FILE]

Prints "PORT <n>" on stdout once listening. Every connection runs the same script,
a JSON list of steps:
  {"status": 403}               answer the handshake with that status instead of 101
  {"redirect": "ws://..."}      answer the handshake with 302 and that Location (as given,
                                so it may be relative); "code" picks another status,
                                "times" redirects only the first n connections
  {"hang_handshake": true}      read the request, never answer
  {"drop_handshake": true}      read the request, close the TCP connection
  {"sleep": 0.2}                wait (seconds)
  {"text": "..."}               send a text message
  {"binary": "..."}             send a binary message (UTF-8 of the text)
  {"big_text": n}               send a text message of n bytes
  {"ping": "..."}               send a ping
  {"close": 1000}               send a close frame with that code, wait for the answer and log its code
  {"drop": true}                abort the TCP connection without a close frame
  {"reset": true}               reset the TCP connection (RST) without a close frame
  {"receive": n}                log the next n client messages (stops early at a close)
  {"wait_close": true}          log client messages until the client closes
Steps before the first one that needs the WebSocket run before the upgrade.
Each line of LOG_FILE is one JSON event: the handshake request (method, path with
query, headers in order), every logged client message, and the end of the connection.
"""

import asyncio
import json
import socket
import ssl
import struct
import sys

from aiohttp import WSMsgType, web

HANDSHAKE_STEPS = ("status", "redirect", "hang_handshake", "drop_handshake")


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")

    def write(self, **event):
        self._file.write(json.dumps(event) + "\n")
        self._file.flush()


def log_message(log, msg):
    if msg.type == WSMsgType.TEXT:
        log.write(event="recv", type="text", data=msg.data)
    elif msg.type == WSMsgType.BINARY:
        log.write(event="recv", type="binary", data=msg.data.decode("utf-8", "replace"))
    elif msg.type == WSMsgType.CLOSE:
        # aiohttp reports a close frame without a status code as code 0.
        log.write(event="recv", type="close", code=msg.data)
    else:
        log.write(event="recv", type=str(msg.type))


def reset_connection(transport):
    """Closes with an RST: a linger time of zero drops the connection instead of ending it."""
    transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    transport.abort()


async def run_script(request, log, script, connection):
    log.write(event="request", method=request.method, path=request.path_qs,
              headers=[[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers])
    for step in script:
        if "status" in step:
            return web.Response(status=step["status"], text="refused")
        if "redirect" in step:
            if connection >= step.get("times", connection + 1):
                continue
            return web.Response(status=step.get("code", 302), headers={"Location": step["redirect"]})
        if "hang_handshake" in step:
            await asyncio.sleep(3600)
        if "drop_handshake" in step:
            request.transport.close()
            return web.Response(status=500)
        break

    ws = web.WebSocketResponse(autoping=True, autoclose=True)
    await ws.prepare(request)
    for step in script:
        if any(key in step for key in HANDSHAKE_STEPS):
            continue
        if "sleep" in step:
            await asyncio.sleep(step["sleep"])
        elif "text" in step:
            await ws.send_str(step["text"])
        elif "big_text" in step:
            await ws.send_str("x" * step["big_text"])
        elif "binary" in step:
            await ws.send_bytes(step["binary"].encode("utf-8"))
        elif "ping" in step:
            await ws.ping(step["ping"].encode("utf-8"))
        elif "close" in step:
            await ws.close(code=step["close"])
            # The code of the client's answer; aiohttp gives 0 for none.
            log.write(event="close-answer", code=ws.close_code)
        elif "drop" in step:
            request.transport.abort()
            break
        elif "reset" in step:
            reset_connection(request.transport)
            break
        elif "receive" in step or "wait_close" in step:
            remaining = step.get("receive", -1)
            while remaining != 0:
                msg = await ws.receive()
                log_message(log, msg)
                if msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                    break
                remaining -= 1
    log.write(event="end")
    return ws


async def main():
    log = Log(sys.argv[1])
    script = json.loads(sys.argv[2])
    ssl_context = None
    if len(sys.argv) >= 5:
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(sys.argv[3], sys.argv[4])

    connections = 0

    async def handler(request):
        nonlocal connections
        connections += 1
        return await run_script(request, log, script, connections - 1)

    app = web.Application()
    app.router.add_route("GET", "/{tail:.*}", handler)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=ssl_context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
