#!/usr/bin/python3
# A stand-in browser for the connection tests: reads NUL-ended JSON commands
# on fd 3 and answers on fd 4.
#   echo            -> result {"echo": params}
#   hold            -> no answer until the next command, then both (in reverse order)
#   never           -> no answer at all
#   emit            -> the event params.method with params.params, on params.session
#   raw             -> params.text as it is ("{id}" replaced by the command's id),
#                      ended by a NUL unless params.end is false
#   fail            -> a protocol error
#   quit            -> exits without answering
# Having read "hold" or "never", it says so with the event "Peer.received":
# the one sign a test can wait for that the command has arrived.
#   anything else   -> the answers a page session needs (see CANNED), or {}
import json, os, sys

inp = os.fdopen(3, "rb", buffering=0)
out = os.fdopen(4, "wb", buffering=0)
held = None

CANNED = {
    "Target.createTarget": {"targetId": "T1"},
    "Target.attachToTarget": {"sessionId": "S1"},
    "Page.getFrameTree": {"frameTree": {"frame": {"id": "F1"}}},
}

def send(obj):
    out.write(json.dumps(obj).encode() + b"\0")

buf = b""
while True:
    chunk = inp.read(65536)
    if not chunk:
        sys.exit(0)
    buf += chunk
    while b"\0" in buf:
        raw, buf = buf.split(b"\0", 1)
        msg = json.loads(raw)
        m, p, i = msg["method"], msg.get("params", {}), msg["id"]
        if m in ("hold", "never"):
            if m == "hold":
                held = i
            send({"method": "Peer.received", "params": {"method": m}})
            continue
        if m == "echo":
            send({"id": i, "result": {"echo": p, "session": msg.get("sessionId", "")}})
        elif m == "emit":
            ev = {"method": p["method"], "params": p.get("params", {})}
            if p.get("session"):
                ev["sessionId"] = p["session"]
            send(ev)
            send({"id": i, "result": {}})
        elif m == "raw":
            out.write(p["text"].replace("{id}", str(i)).encode() + (b"\0" if p.get("end", True) else b""))
        elif m == "fail":
            send({"id": i, "error": {"code": -32000, "message": "No such thing"}})
        elif m == "quit":
            sys.exit(0)
        else:
            send({"id": i, "result": CANNED.get(m, {})})
        if held is not None:
            send({"id": held, "result": {"held": True}})
            held = None
