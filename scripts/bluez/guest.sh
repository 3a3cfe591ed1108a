#!/bin/bash
# Runs inside the BlueZ guest (run_vm.sh): the application against the real bluetoothd,
# with phones on hci1 and hci2 (phones.py) and btmon recording what went over the air.
. /vmout/guest_common.sh
. /vmout/scenario.env   # APP, SCRIPTS
set +e
export OUT
# bluetoothd publishes the adapters one by one, in no fixed order: each is powered once it is there.
power_all() {
  for a in hci0 hci1 hci2; do
    for _ in $(seq 60); do busctl --system get-property org.bluez /org/bluez/$a org.bluez.Adapter1 Powered > /dev/null 2>&1 && break; sleep 0.5; done
    for _ in $(seq 10); do power_on $a 2>/dev/null && break; sleep 1; done
  done
}
phase() { log "phase $1"; python3 $SCRIPTS/phones.py "$1" >> $OUT/phones.log 2>&1 || log "phase $1 failed"; }

btmon -w $OUT/btmon.snoop > /dev/null 2>&1 & BTMON_PID=$!
start_btvirt 3
Xvfb :99 -screen 0 1280x800x24 -nolisten tcp > $OUT/xvfb.log 2>&1 &
export DISPLAY=:99
for _ in $(seq 50); do [ -S /tmp/.X11-unix/X99 ] && break; sleep 0.2; done
# An address on the guest's network card, so the Wi-Fi listeners exist and accepted phones get connectionData.
NIC=$(ls /sys/class/net | grep -v '^lo$' | head -1)
ip link set lo up; ip link set "$NIC" up; ip addr add 192.168.77.2/24 dev "$NIC"; log "network: $NIC $(ip -o -4 addr show dev $NIC | awk '{print $4}')"
H=/tmp/apphome; mkdir -p $H/config/vantorelle-desktop $H/data $H/cache $H/runtime; chmod 700 $H/runtime
# The setup guide has been completed, so nothing waits for it; Google Slides takes keys on Linux.
echo '{"OnboardingCompletedV2": true, "SelectedProfile": 2}' > $H/config/vantorelle-desktop/settings.json
VANTORELLE_BLUETOOTH_ADAPTER=/org/bluez/hci0 XDG_CONFIG_HOME=$H/config XDG_DATA_HOME=$H/data XDG_CACHE_HOME=$H/cache XDG_RUNTIME_DIR=$H/runtime \
  VANTORELLE_LOG_DEBUG=1 $APP > $OUT/app.log 2>&1 & APP_PID=$!
log "application pid $APP_PID started before bluetoothd"
sleep ${LATE_START_SECONDS:-20}
start_bluetoothd; power_all
phase late-start
phase pairing
phase two-phones
phase restart
start_bluetoothd; power_all
phase after-restart
kill -TERM $APP_PID; wait $APP_PID; log "application exit status $?"
kill -INT $BTMON_PID; sleep 1
btmon -r $OUT/btmon.snoop > $OUT/btmon.txt 2>&1
log "scenario done"
echo done > $OUT/finished
echo o > /proc/sysrq-trigger
