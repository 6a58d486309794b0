// SPDX-License-Identifier: GPL-3.0-or-later
// A set of HID interfaces (HDEVINFO): a snapshot of the host's listing taken when the set was
// built. Each member carries an id that the interface records handed out refer to.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/CHandleObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDeviceInfoSetObject : public CHandleObject
{
public:
    struct member_t
    {
        host_interface_t hostInterface;
        std::uintptr_t id; // unique in the process; stored in SP_DEVICE_INTERFACE_DATA.Reserved
    };

    explicit CDeviceInfoSetObject(std::vector<host_interface_t> interfaces);

    const std::vector<member_t>& Members() const { return members; }
    const member_t* FindById(std::uintptr_t id) const;
    // Interface paths compare without regard to case, as the platform's do.
    const member_t* FindByPath(std::string_view path) const;

private:
    std::vector<member_t> members; // ids firstId, firstId + 1, ... in order
    std::uintptr_t firstId = 0;
};
