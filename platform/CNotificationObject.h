// SPDX-License-Identifier: GPL-3.0-or-later
// One device-change registration (HDEVNOTIFY): a recipient that gets arrival and removal
// messages for the HID interfaces of the device host. Messages reach the recipient on the
// thread that registered it, through that thread's Qt event loop, as a window's messages do.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/CHandleObject.h"

#include <memory>

class CDeviceChangeRelay;

class CNotificationObject : public CHandleObject,
                            public std::enable_shared_from_this<CNotificationObject>
{
public:
    CNotificationObject(HWND recipient, const GUID& classGuid);
    ~CNotificationObject() override;

    // Starts delivery; call on the registering thread.
    void Activate();
    // Stops delivery: messages not yet delivered are dropped.
    void Deactivate();

    // The host's change listener: posts one message to every active registration.
    static void DispatchHostChange(host_change_t change, const std::string& path);

private:
    void Post(host_change_t change, const std::string& path);

    const HWND recipient;
    const GUID classGuid;
    // Lives on the registering thread; messages are queued to it. Guarded by the registry lock.
    CDeviceChangeRelay* relay = nullptr;
};
