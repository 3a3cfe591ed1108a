#include "transport/bluetooth/bluetooth_identifiers.h"

namespace vt::bluetooth_ids {

namespace {
Uuid make(const char* text) { return *Uuid::parse(text); }
}  // namespace

#define VT_BLUETOOTH_UUID(name, text)         \
    const Uuid& name() {                      \
        static const Uuid value = make(text); \
        return value;                         \
    }

VT_BLUETOOTH_UUID(service, "00342ccd-8841-4c29-99d7-ba1b251cf08f")
VT_BLUETOOTH_UUID(marker, "1dc55dd5-ccac-470a-afac-a8a32bea423b")
VT_BLUETOOTH_UUID(notify, "f95bd6c1-f4b4-45e4-9414-3f400d49c290")
VT_BLUETOOTH_UUID(write, "1cdd4f9d-f1c4-4f7d-81d9-ae6acf9076fa")
VT_BLUETOOTH_UUID(writeWithoutResponse, "eb7b591f-a949-4ba0-9c32-3a66fb216e9c")
VT_BLUETOOTH_UUID(version, "0db664f3-f7eb-4605-b82d-f7acdbf35a74")
VT_BLUETOOTH_UUID(legacyNotify, "026a0a20-2039-4602-9d86-83738bdf0302")
VT_BLUETOOTH_UUID(legacyWrite, "b6096647-6951-4d90-8235-9224721b0d36")
VT_BLUETOOTH_UUID(legacyWriteWithoutResponse, "0858d7db-f502-4a6a-883a-efbec270888b")

#undef VT_BLUETOOTH_UUID

}  // namespace vt::bluetooth_ids
