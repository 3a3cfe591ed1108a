#!/usr/bin/env python3
"""Phones for the Bluetooth scenario inside the BlueZ guest: centrals on hci1 and hci2
driven through BlueZ's client API, plus the steps around them (bluetoothd killed and
started again, the connect dialog answered with a click). Writes what each step saw to
$OUT/steps.jsonl; what went over the air is judged afterwards from btmon (check.py)."""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import uuid

import dbus

OUT = os.environ.get("OUT", "/vmout")
BUS = "org.bluez"
SERVICE = "00342ccd-8841-4c29-99d7-ba1b251cf08f"
NOTIFY = "f95bd6c1-f4b4-45e4-9414-3f400d49c290"
WRITE = "1cdd4f9d-f1c4-4f7d-81d9-ae6acf9076fa"
MARKER = "1dc55dd5-ccac-470a-afac-a8a32bea423b"
START = time.monotonic()
steps = []


def now():
    return round(time.monotonic() - START, 3)


def log(text, **fields):
    entry = {"t": now(), "step": text, **fields}
    steps.append(entry)
    print(json.dumps(entry), flush=True)
    with open(os.path.join(OUT, "steps.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def bus():
    return dbus.SystemBus()


def objects():
    manager = dbus.Interface(bus().get_object(BUS, "/"), "org.freedesktop.DBus.ObjectManager")
    return manager.GetManagedObjects()


def prop(path, interface, name):
    return dbus.Interface(bus().get_object(BUS, path), "org.freedesktop.DBus.Properties").Get(interface, name)


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except dbus.DBusException:
            pass
        time.sleep(0.3)
    raise TimeoutError(what)


def app_address():
    return str(prop("/org/bluez/hci0", "org.bluez.Adapter1", "Address"))


def connect_request(device_id, name, seq=0):
    return bytes([seq >> 8, seq & 0xFF, 1]) + device_id.bytes + name.encode()


class Phone:
    def __init__(self, adapter, name):
        self.adapter = "/org/bluez/" + adapter
        self.name = name
        self.device_id = uuid.uuid4()
        self.device = None

    def find_app(self, timeout=90):
        target = app_address().replace(":", "_")
        path = f"{self.adapter}/dev_{target}"
        adapter = dbus.Interface(bus().get_object(BUS, self.adapter), "org.bluez.Adapter1")
        try:
            adapter.SetDiscoveryFilter({"Transport": "le"})
            adapter.StartDiscovery()
        except dbus.DBusException:
            pass

        def advertised():
            o = objects().get(dbus.ObjectPath(path))
            return o and SERVICE in [str(u) for u in o["org.bluez.Device1"].get("UUIDs", [])]
        wait_for(f"{self.name}: advertisement", advertised, timeout)
        try:
            adapter.StopDiscovery()
        except dbus.DBusException:
            pass
        self.device = path

    def connect(self, timeout=90):
        device = dbus.Interface(bus().get_object(BUS, self.device), "org.bluez.Device1")
        t0 = time.monotonic()
        for attempt in range(4):
            try:
                device.Connect(timeout=60)
                break
            except dbus.DBusException as e:
                log(f"{self.name}: connect attempt failed", error=e.get_dbus_name())
                time.sleep(2)
        wait_for(f"{self.name}: services", lambda: bool(prop(self.device, "org.bluez.Device1", "ServicesResolved")), timeout)
        log(f"{self.name}: connected", seconds=round(time.monotonic() - t0, 3))

    def disconnect(self):
        try:
            dbus.Interface(bus().get_object(BUS, self.device), "org.bluez.Device1").Disconnect()
        except dbus.DBusException as e:
            log(f"{self.name}: disconnect failed", error=e.get_dbus_name())

    def is_connected(self):
        try:
            return bool(prop(self.device, "org.bluez.Device1", "Connected"))
        except dbus.DBusException:
            return False

    def characteristic(self, wanted):
        for path, interfaces in objects().items():
            c = interfaces.get("org.bluez.GattCharacteristic1")
            if c and str(path).startswith(self.device + "/") and str(c["UUID"]) == wanted:
                return dbus.Interface(bus().get_object(BUS, path), "org.bluez.GattCharacteristic1")
        raise LookupError(wanted)

    def subscribe(self):
        self.characteristic(NOTIFY).StartNotify()
        log(f"{self.name}: subscribed")

    def write(self, value, label):
        c = self.characteristic(WRITE)
        t0 = time.monotonic()
        try:
            c.WriteValue(dbus.Array(value, signature="y"), {"type": "request"}, timeout=30)
            result = "ok"
        except dbus.DBusException as e:
            result = e.get_dbus_name() + ": " + (e.get_dbus_message() or "")
        seconds = round(time.monotonic() - t0, 3)
        log(f"{self.name}: {label}", result=result, seconds=seconds)
        return result, seconds

    def write_noncontinuing(self, value, label):
        """A write in a thread, so the scenario can act while it is held."""
        holder = {}
        thread = threading.Thread(target=lambda: holder.update(r=self.write(value, label)))
        thread.start()
        return thread, holder


class Keys:
    """Key presses on the guest's X display, stamped when they arrive."""

    def __init__(self):
        self.presses = []
        # A window of its own that holds the keyboard focus: synthesized keys go to the focused window.
        self.process = subprocess.Popen(["xev", "-event", "keyboard", "-geometry", "200x200+900+500"],
                                        stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def focus(self):
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Event Tester$", "windowfocus", "--sync"],
                       capture_output=True, timeout=20, check=False)

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("KeyPress"):
                self.presses.append(time.monotonic())


def click_yes(timeout=20):
    """Clicks "yes" in the connect dialog: the left of its two buttons at the bottom right."""
    ids = wait_for("connect dialog", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "Connection request"],
        capture_output=True, text=True).stdout.split(), timeout)
    window = ids[-1]
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    g = dict(line.split("=") for line in geometry.split())
    x = int(g["X"]) + int(g["WIDTH"]) - 150
    y = int(g["Y"]) + int(g["HEIGHT"]) - 30
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    subprocess.run(["xdotool", "mousemove", "5", "5"], check=False)
    log("clicked yes", window=window, x=x, y=y)


def bluetoothd_pid():
    out = subprocess.run(["pidof", "bluetoothd"], capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def app_log_count(text):
    try:
        with open(os.path.join(OUT, "app.log"), errors="replace") as f:
            return f.read().count(text)
    except FileNotFoundError:
        return 0


def advertising_instances():
    return int(prop("/org/bluez/hci0", "org.bluez.LEAdvertisingManager1", "ActiveInstances"))


def main():
    phase = sys.argv[1]
    if phase == "late-start":
        # bluetoothd came up after the application: it must register and advertise by itself.
        wait_for("advertising after a late bluetoothd", lambda: advertising_instances() >= 1, 60)
        log("late bluetoothd: advertising", instances=advertising_instances())
        return
    if phase == "pairing":
        keys = Keys()
        one = Phone("hci1", "phone1")
        one.find_app()
        one.connect()
        one.subscribe()
        asked = time.monotonic()
        thread, holder = one.write_noncontinuing(connect_request(one.device_id, "Phone One"), "first connect request")
        # The user answers "yes" at 7 s, after the request was given up.
        time.sleep(max(0.0, 7.0 - (time.monotonic() - asked)))
        click_yes()
        thread.join()
        # Its retry gets in at once: the phone was stored by the "yes".
        result, seconds = one.write(connect_request(one.device_id, "Phone One"), "retried connect request")
        log("connect to answer", seconds=seconds, result=result)
        time.sleep(3)
        keys.focus()
        before = len(keys.presses)
        t0 = time.monotonic()
        one.write(bytes([0, 1, 10]), "nextSlide")
        try:
            wait_for("key press", lambda: len(keys.presses) > before, 10)
            log("command to key", seconds=round(keys.presses[before] - t0, 3))
        except TimeoutError:
            log("command to key", seconds=None)
        with open(os.path.join(OUT, "phone1.json"), "w") as f:
            json.dump({"device_id": str(one.device_id), "device": one.device}, f)
        one.disconnect()
        return
    if phase == "two-phones":
        with open(os.path.join(OUT, "phone1.json")) as f:
            saved = json.load(f)
        one = Phone("hci1", "phone1")
        one.device_id = uuid.UUID(saved["device_id"])
        stranger = Phone("hci2", "phone2")
        stranger.find_app()
        stranger.connect()
        # The stranger subscribes first and never asks to connect.
        stranger.subscribe()
        log("stranger subscribed")
        # The guest's controller stops advertising while a central is connected, so phone1 may
        # only get through once the application has disconnected the stranger: said in the output.
        one.find_app()
        one.connect()
        log("both phones connected", stranger=stranger.is_connected())
        one.subscribe()
        result, seconds = one.write(connect_request(one.device_id, "Phone One"), "paired connect request")
        log("connect to answer (paired)", seconds=seconds, result=result)
        t0 = time.monotonic()
        wait_for("stranger disconnected", lambda: not stranger.is_connected(), 40)
        log("stranger disconnected by the application", seconds=round(time.monotonic() - t0, 3))
        time.sleep(5)  # what waited for the stranger goes to phone1 now
        one.disconnect()
        return
    if phase == "restart":
        with open(os.path.join(OUT, "phone1.json")) as f:
            saved = json.load(f)
        pid = bluetoothd_pid()
        os.kill(pid, signal.SIGKILL)
        log("bluetoothd killed", pid=pid)
        wait_for("application notices", lambda: app_log_count("BluezPeripheralManager: Bluetooth service went away") >= 1, 30)
        log("application noticed bluetoothd going away")
        return
    if phase == "after-restart":
        with open(os.path.join(OUT, "phone1.json")) as f:
            saved = json.load(f)
        wait_for("advertising after restart", lambda: advertising_instances() >= 1, 60)
        log("restarted bluetoothd: advertising", instances=advertising_instances())
        one = Phone("hci1", "phone1")
        one.device_id = uuid.UUID(saved["device_id"])
        one.find_app()
        one.connect()
        one.subscribe()
        result, seconds = one.write(connect_request(one.device_id, "Phone One"), "connect request after restart")
        log("connect to answer (after restart)", seconds=seconds, result=result)
        time.sleep(3)
        one.disconnect()
        return
    raise SystemExit("unknown phase " + phase)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # noqa: BLE001 - every failure is a finding of the scenario
        log("phase failed", phase=sys.argv[1], error=repr(e))
        raise
