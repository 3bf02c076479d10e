#!/usr/bin/python3
"""Walks every relay call over raw HTTP with a signer built on python3-cryptography,
then the refusals a relay must give. Usage:

  relay_contract.py BASE_URL ENROLMENT_TOKEN [--ca CA_FILE] [--claim-ttl SECONDS]

With --claim-ttl (the relay's claim period) it also checks that a claim after the
period is refused. Prints one line per failed check and a closing
"N passed, N failed" line."""

import base64
import hashlib
import http.client
import json
import ssl
import sys
import time
import urllib.parse
import uuid

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

BASE = urllib.parse.urlsplit(sys.argv[1])
ENROLMENT = sys.argv[2]
OPTIONS = dict(zip(sys.argv[3::2], sys.argv[4::2]))
CA_FILE = OPTIONS.get("--ca")
CLAIM_TTL = float(OPTIONS["--claim-ttl"]) if "--claim-ttl" in OPTIONS else None
STARTED = time.monotonic()
passed = 0
failed = 0


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print(f"FAILED {name} {detail}")


class Device:
    def __init__(self):
        self.key = Ed25519PrivateKey.generate()
        raw = self.key.public_key().public_bytes(serialization.Encoding.Raw,
                                                 serialization.PublicFormat.Raw)
        self.public = base64.b64encode(raw).decode()

    def headers(self, method, path, body, token, when=None, nonce=None):
        when = int(time.time()) if when is None else when
        nonce = nonce or str(uuid.uuid4())
        body_hash = hashlib.sha256(body).hexdigest()
        text = "\n".join(["Kestrovane/v2", method, urllib.parse.unquote(path), str(when), nonce,
                          body_hash, hashlib.sha256(token.encode()).hexdigest()])
        return {
            "Authorization": "Bearer " + token,
            "Content-Type": "application/json",
            "X-KV-Public-Key": self.public,
            "X-KV-Time": str(when),
            "X-KV-Nonce": nonce,
            "X-KV-Body-Hash": body_hash,
            "X-KV-Signature": base64.b64encode(self.key.sign(text.encode())).decode(),
        }


def connection():
    if BASE.scheme == "https":
        context = ssl.create_default_context(cafile=CA_FILE)
        return http.client.HTTPSConnection(BASE.hostname, BASE.port, context=context, timeout=30)
    return http.client.HTTPConnection(BASE.hostname, BASE.port, timeout=30)


def send(method, path, body=b"", headers=None):
    conn = connection()
    conn.request(method, path, body=body if body or method in ("PUT", "POST") else None,
                 headers=headers or {})
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, data


def call(device, method, path, token, body=b"", binary=False):
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
    headers = device.headers(method, path, body, token)
    if binary:
        headers["Content-Type"] = "application/octet-stream"
    return send(method, path, body, headers)


def js(data):
    return json.loads(data)


host, peer, thief = Device(), Device(), Device()

# 1 health
status, data = send("GET", "/health")
check("health", status == 200 and js(data)["ok"] is True and js(data)["protocolVersion"] == 2
      and isinstance(js(data)["node"], str), data)

# 3 before enrolment: 403; 2 enrolment; 3 creation
status, _ = call(host, "POST", "/v2/rooms", ENROLMENT, b"{}")
check("creation refused before enrolment", status == 403)
status, data = call(host, "POST", "/v2/devices/enroll", ENROLMENT, b"{}")
check("enrolment", status == 200 and "ok" in js(data), data)
status, data = call(host, "POST", "/v2/rooms", ENROLMENT, b"{}")
room = js(data)
check("creation", status == 200 and set(room) >= {"room", "hostToken", "invitation", "expires"},
      data)
R = "/v2/rooms/" + room["room"]
HT = room["hostToken"]
late_room = js(call(host, "POST", "/v2/rooms", ENROLMENT, b"{}")[1]) if CLAIM_TTL else None

# 5 claim (empty token, never bound), twice
status, data = call(peer, "POST", R + "/claim", "", {"invitation": room["invitation"]})
check("claim", status == 200 and "peerToken" in js(data), data)
PT = js(data)["peerToken"]
status, _ = call(thief, "POST", R + "/claim", "", {"invitation": room["invitation"]})
check("second claim refused", status == 409, status)

# 6 binding
check("host bind", call(host, "POST", R + "/bind", HT, b"{}")[0] == 200)
check("peer bind", call(peer, "POST", R + "/bind", PT, b"{}")[0] == 200)
check("bind again", call(peer, "POST", R + "/bind", PT, b"{}")[0] == 200)
check("bound token from another key", call(thief, "POST", R + "/bind", PT, b"{}")[0] == 403)
check("bound token from another key, other call",
      call(thief, "GET", R + "/capability", PT)[0] == 403)

# 8 and 7 capability
check("capability publication",
      call(host, "PUT", R + "/capability", HT, {"ciphertext": "cap", "revision": 3})[0] == 200)
status, data = call(peer, "GET", R + "/capability", PT)
check("capability fetch", status == 200 and js(data)["ciphertext"] == "cap"
      and js(data)["revision"] == 3 and "lastSeen" in js(data), data)

# 9 to 17: one job of two blocks
job = str(uuid.uuid4())
J = R + "/jobs/" + job
size = 1048576 + 10
status, _ = call(peer, "PUT", J, PT, {"ciphertext": "manifest", "size": size, "chunks": 2})
check("job announcement", status == 200)
status, data = call(peer, "GET", J + "/missing", PT)
check("missing blocks", status == 200 and js(data) == {"received": [], "consumed": False}, data)
blocks = [bytes([1]) * 1048604, bytes([2]) * 38]
check("block of the wrong length", call(peer, "PUT", J + "/chunks/1", PT, b"x" * 39, True)[0] == 400)
for index, block in enumerate(blocks):
    check(f"block upload {index}", call(peer, "PUT", J + f"/chunks/{index}", PT, block, True)[0] == 200)
check("commit", call(peer, "POST", J + "/commit", PT, b"{}")[0] == 200)
check("peer token on a host call", call(peer, "GET", R + "/jobs", PT)[0] == 403)
status, data = call(host, "GET", R + "/jobs", HT)
listed = js(data)["jobs"]
check("job list", status == 200 and len(listed) == 1 and listed[0]["id"] == job
      and listed[0]["ready"] == 1 and listed[0]["consumed"] == 0
      and listed[0]["ciphertext"] == "manifest" and listed[0]["chunks"] == 2, data)
for index, block in enumerate(blocks):
    status, data = call(host, "GET", J + f"/chunks/{index}", HT)
    check(f"block download {index}", status == 200 and data == block)
check("cancellation", call(peer, "PUT", J + "/cancel", PT, {"ciphertext": "cancel"})[0] == 200)
status, data = call(host, "GET", R + "/jobs", HT)
check("command", js(data)["jobs"][0].get("command") == "cancel", data)
report = {"ciphertext": "report", "revision": 2, "terminal": False, "received": True,
          "handedOff": False}
check("status report", call(host, "PUT", J + "/status", HT, report)[0] == 200)
status, data = call(peer, "GET", R + "/statuses", PT)
check("status list", status == 200 and js(data)["jobs"] == [
    {"id": job, "ciphertext": "report", "revision": 2}], data)
status, data = call(peer, "GET", J + "/missing", PT)
check("consumed", js(data)["consumed"] is True, data)

# 18 to 20 connection test
test = str(uuid.uuid4())
check("no test pending", call(host, "GET", R + "/connection-test", HT)[0] == 404)
check("test request", call(peer, "PUT", R + "/connection-test", PT,
                           {"requestID": test, "ciphertext": "question"})[0] == 200)
status, data = call(host, "GET", R + "/connection-test", HT)
check("test read by host", js(data) == {"requestID": test, "ciphertext": "question"}, data)
check("test answer", call(host, "PUT", R + "/connection-test/response", HT,
                          {"requestID": test, "ciphertext": "answer"})[0] == 200)
status, data = call(peer, "GET", R + "/connection-test", PT)
check("test read by peer", js(data) == {"requestID": test, "ciphertext": "answer"}, data)

# 21, 22 signals
status, data = call(host, "GET", R + "/signal/peer", HT)
check("empty mailbox", status == 200 and js(data) == {}, data)
session = str(uuid.uuid4())
check("signal post", call(peer, "PUT", R + "/signal/peer", PT,
                          {"session": session, "ciphertext": "offer"})[0] == 200)
status, data = call(host, "GET", R + "/signal/peer", HT)
check("signal read", js(data) == {"session": session, "ciphertext": "offer"}, data)

# Refusals
path = "/v2/devices/enroll"
status, _ = send("POST", path, b"{}", {"Authorization": "Bearer " + ENROLMENT})
check("unsigned", status == 401)
headers = host.headers("POST", path, b"{}", ENROLMENT)
status, _ = send("POST", path, b"{ }", headers)
check("wrong body hash", status == 401)
headers = host.headers("POST", path, b"{}", ENROLMENT)
first, _ = send("POST", path, b"{}", headers)
second, _ = send("POST", path, b"{}", headers)
check("replayed nonce", first == 200 and second == 401, (first, second))
headers = host.headers("POST", path, b"{}", ENROLMENT, when=int(time.time()) - 3600)
check("stale time", send("POST", path, b"{}", headers)[0] == 401)
status, data = call(host, "POST", R + "/claim", "", {"invitation": room["invitation"]})
check("claim of a claimed room", status == 409)
status, _ = call(host, "PUT", R + "/capability", HT, b"x" * (4 * 1024 * 1024 + 1))
check("oversize body", status == 413, status)

if late_room:
    time.sleep(max(0.0, CLAIM_TTL + 0.3 - (time.monotonic() - STARTED)))
    status, _ = call(peer, "POST", "/v2/rooms/" + late_room["room"] + "/claim", "",
                     {"invitation": late_room["invitation"]})
    check("expired claim", status == 410, status)

# 4 deletion
status, data = call(host, "DELETE", R, HT)
check("room deletion", status == 200 and "ok" in js(data), data)
check("deleted room", call(peer, "GET", R + "/capability", PT)[0] == 404)

print(f"contract: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
