#!/usr/bin/python3
"""One side of a data-channel connection made with aiortc, a WebRTC
implementation independent of ours. Same command line and output as
kv-rtc-peer: descriptions through files as {"type", "sdp"}; prints OPEN when the
channel opens; --echo sends every message back; --send COUNT sends random
binary messages of 1..65536 bytes (from --seed) and checks the echoes; prints
"DONE <count> <bytes>" or "FAILED <reason>" (exit 1).

--extras additionally sends, before the counted messages, a text message, an
empty binary message and one of 65537 bytes, which the other side must ignore.
"""
import argparse
import asyncio
import json
import os
import random
import sys

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription


def say(line):
    print(line, flush=True)


def fail(reason):
    say("FAILED " + reason)
    os._exit(1)


async def read_remote(path, timeout):
    loop = asyncio.get_running_loop()
    end = loop.time() + timeout
    while not os.path.exists(path):
        if loop.time() > end:
            fail("timeout waiting for the remote description")
        await asyncio.sleep(0.01)
    with open(path) as f:
        data = json.load(f)
    return RTCSessionDescription(sdp=data["sdp"], type=data["type"])


def write_local(path, description):
    with open(path + ".partial", "w") as f:
        json.dump({"type": description.type, "sdp": description.sdp}, f)
    os.rename(path + ".partial", path)


async def main():
    parser = argparse.ArgumentParser()
    role = parser.add_mutually_exclusive_group(required=True)
    role.add_argument("--offer", action="store_true")
    role.add_argument("--answer", action="store_true")
    parser.add_argument("--local-description", required=True)
    parser.add_argument("--remote-description", required=True)
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--send", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--extras", action="store_true")
    parser.add_argument("--timeout", type=int, default=60)
    args = parser.parse_args()

    # No ICE server: aiortc would otherwise ask a public STUN server.
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    opened = asyncio.Event()
    received = asyncio.Queue()
    channel_box = {}

    def attach(channel):
        channel_box["channel"] = channel

        @channel.on("message")
        def on_message(message):
            if args.echo and isinstance(message, bytes):
                channel.send(message)
            received.put_nowait(message)

        if channel.readyState == "open":
            opened.set()
        else:
            channel.on("open", opened.set)

    done = {"closing": False}

    @pc.on("connectionstatechange")
    async def on_state():
        if pc.connectionState in ("failed", "closed") and not done["closing"]:
            fail("connection " + pc.connectionState)

    if args.offer:
        attach(pc.createDataChannel("kestrovane-v2"))
        await pc.setLocalDescription(await pc.createOffer())
        write_local(args.local_description, pc.localDescription)
        await pc.setRemoteDescription(await read_remote(args.remote_description, args.timeout))
    else:
        pc.on("datachannel", attach)
        await pc.setRemoteDescription(await read_remote(args.remote_description, args.timeout))
        await pc.setLocalDescription(await pc.createAnswer())
        write_local(args.local_description, pc.localDescription)

    try:
        await asyncio.wait_for(opened.wait(), 10)
    except asyncio.TimeoutError:
        fail("channel not open within 10 s")
    say("OPEN")
    channel = channel_box["channel"]

    if args.send > 0:
        if args.extras:
            channel.send("text is not for the bridge")
            channel.send(b"")
            channel.send(bytes(65537))
        rng = random.Random(args.seed)
        total = 0
        for i in range(args.send):
            message = rng.randbytes(rng.randint(1, 65536))
            while channel.bufferedAmount > 1 << 20:
                await asyncio.sleep(0.001)
            channel.send(message)
            try:
                echoed = await asyncio.wait_for(received.get(), args.timeout)
            except asyncio.TimeoutError:
                fail("no echo for message %d" % i)
            if echoed != message:
                fail("message %d came back different" % i)
            total += len(message)
        say("DONE %d %d" % (args.send, total))
        done["closing"] = True
        await pc.close()
        return 0

    while True:
        await asyncio.sleep(1)


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
