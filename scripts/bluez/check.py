#!/usr/bin/env python3
"""Judges a run of the Bluetooth scenario (guest.sh) from its output folder: btmon's record
of what each phone received, the phones' steps and the application's log. Prints the timings
and every wrong outcome; exits 1 when there is one."""
import json
import re
import sys

out = sys.argv[1]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def read(name):
    try:
        with open(f"{out}/{name}", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


steps = [json.loads(line) for line in read("steps.jsonl").splitlines() if line.strip()]
app = read("app.log")


def step(name):
    found = [s for s in steps if s["step"] == name]
    return found[-1] if found else None


# ---- btmon: ATT packets per controller, in order ----
packets = []  # (index, direction, op, data bytes, error code)
block = None
for line in read("btmon.txt").splitlines():
    if line[:1] in "<>@=":
        m = re.search(r"\[hci(\d+)\]", line)
        block = {"index": int(m.group(1)) if m else -1, "dir": line[0], "acl": "ACL Data" in line,
                 "op": None, "data": b"", "error": None}
        packets.append(block)
        continue
    if not block or not block["acl"]:
        continue
    s = line.strip()
    m = re.match(r"ATT: (.+?) \(0x[0-9a-f]+\)", s)
    if m and block["op"] is None:
        block["op"] = m.group(1)
    elif s.startswith("Data") and block["op"]:
        hexpart = s.split(":", 1)[1].strip()
        if re.fullmatch(r"[0-9a-f]*", hexpart):
            block["data"] += bytes.fromhex(hexpart)
    elif s.startswith("Error:"):
        m = re.search(r"\(0x([0-9a-f]+)\)", s)
        block["error"] = int(m.group(1), 16) if m else None
att = [p for p in packets if p["op"]]


def frames(index):
    """The whole byte strings a phone received as indications, joined at "$EOM$"."""
    whole, pending = [], b""
    for p in att:
        if p["index"] != index or p["dir"] != ">" or p["op"] != "Handle Value Indication":
            continue
        if p["data"] == b"$EOM$":
            whole.append(pending)
            pending = b""
        else:
            pending += p["data"]
    return whole, pending


# ---- bluetoothd started after the application ----
if not step("late bluetoothd: advertising"):
    fail("the application did not register and advertise when bluetoothd started after it")

# ---- a new phone, "yes" at 7 s, then its retry ----
first = step("phone1: first connect request")
if not first:
    fail("phone1's first connect request never finished")
else:
    if first["result"] == "ok":
        fail(f"phone1's first connect request succeeded after {first['seconds']} s (it must be given up)")
    # The application gives up at 4.5 s after it got the request; the radio's way there and back
    # under emulation comes on top. Who answered is decided below from btmon (0x80 ours, 0x0e bluetoothd's).
    if first["seconds"] >= 6.0:
        fail(f"phone1's first connect request failed only after {first['seconds']} s")
errors = [p["error"] for p in att if p["index"] == 1 and p["dir"] == ">" and p["op"] == "Error Response"]
if 0x80 not in errors:
    fail(f"phone1 never received the application's give-up (ATT 0x80); errors seen: {errors}")
if 0x0e in errors:
    fail("phone1 received bluetoothd's own time-out (ATT 0x0e)")
if "BluetoothTransport: Giving up connect-request" not in app:
    fail("the application did not log giving up the first connect request")
if "BluetoothTransport: Ignoring connect answer after giving up" not in app:
    fail("the answer after giving up was not ignored by the transport")
if "DeviceAuthorizationManager: Not registering a connection that ended during its connect-request dialog" not in app:
    fail("the late \"yes\" did not go the way of a connection that ended")
retry = step("phone1: retried connect request")
if not retry or retry["result"] != "ok":
    fail(f"phone1's retry was not accepted: {retry}")
# Nothing reached phone1 before its retry was answered.
writes = [i for i, p in enumerate(att) if p["index"] == 1 and p["dir"] == "<" and p["op"] == "Write Request"]
indications = [i for i, p in enumerate(att) if p["index"] == 1 and p["dir"] == ">" and p["op"] == "Handle Value Indication"]
if len(writes) >= 2 and indications and indications[0] < writes[1]:
    fail("phone1 received indications before its retried connect request")
one, one_tail = frames(1)
if not any(len(f) >= 3 and f[2] == 2 for f in one):
    fail("phone1 never received connectionData")
for f in one:
    if len(f) < 3 or f[2] > 21:
        fail(f"phone1 received a broken frame: {f.hex()}")

# ---- two phones, one never accepted ----
two, two_tail = frames(2)
to_two = [p for p in att if p["index"] == 2 and p["dir"] == ">" and p["op"] == "Handle Value Indication"]
if to_two:
    fail(f"phone2, never accepted, received {len(to_two)} indications: {[p['data'].hex() for p in to_two[:6]]}")
both = step("both phones connected")
print("two phones connected at once:", bool(both and both.get("stranger")))
gone = step("stranger disconnected by the application")
if not gone:
    fail("the application did not disconnect phone2, which never asked to connect")
paired = step("phone1: paired connect request")
if not paired or paired["result"] != "ok":
    fail(f"phone1's connect request beside the stranger was not accepted: {paired}")
connection_data = sum(1 for f in one if len(f) >= 3 and f[2] == 2)
if connection_data < 2:
    fail(f"phone1 received connectionData {connection_data} times; it connected twice before the restart")

# ---- bluetoothd killed and started again ----
if not step("application noticed bluetoothd going away"):
    fail("the application did not notice bluetoothd going away")
if not step("restarted bluetoothd: advertising"):
    fail("the application did not advertise again after bluetoothd restarted")
again = step("phone1: connect request after restart")
if not again or again["result"] != "ok":
    fail(f"phone1 could not connect after bluetoothd restarted: {again}")
if step("phase failed"):
    fail(f"a phase failed: {[s for s in steps if s['step'] == 'phase failed']}")

print("timings:")
for name in ("phone1: connected", "phone1: first connect request", "connect to answer", "connect to answer (paired)",
             "connect to answer (after restart)", "command to key", "stranger disconnected by the application"):
    for s in steps:
        if s["step"] == name:
            print(f"  {name}: {s.get('seconds')} s {s.get('result', '')}")
print("phone1 frames:", [f[:3].hex() + f"..({len(f)} bytes)" for f in one])
print("phone2 indications:", len(to_two))
sys.exit(1 if failures else 0)
