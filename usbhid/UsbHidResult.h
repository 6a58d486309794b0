// SPDX-License-Identifier: GPL-3.0-or-later
// Result codes of the HID access and discovery layers: one numeric space, 0 is success.
#pragma once

constexpr int USBHID_OK = 0;
constexpr int USBHID_WAIT_FAILED = 1;
constexpr int USBHID_OPEN_FAILED = 2;
constexpr int USBHID_NOT_OPEN = 3;
// 4 is not used.
constexpr int USBHID_NOT_REGISTERED = 5;
constexpr int USBHID_ALREADY_REGISTERED = 6;
constexpr int USBHID_REGISTER_FAILED = 7;
constexpr int USBHID_UNREGISTER_FAILED = 8;
constexpr int USBHID_NO_RECIPIENT = 9;
constexpr int USBHID_RESCAN_NEEDED = 10;
constexpr int USBHID_REOPENED = 11;
constexpr int USBHID_NOT_CONNECTED = 12;
constexpr int USBHID_CHANNELS_CHANGED = 13;
constexpr int USBHID_NOT_CONCERNED = 14;
constexpr int USBHID_UNHANDLED_EVENT = 15;
constexpr int USBHID_WRITE_FAILED = 16;
constexpr int USBHID_WRITE_TIMEOUT = 17;
constexpr int USBHID_READ_FAILED = 18;
constexpr int USBHID_READ_TIMEOUT = 19;
