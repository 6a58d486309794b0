// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration-manager entry points (cfgmgr32.dll): the device tree of the host, as the
// platform's one tree (CDeviceTree) answers for every host.
#include "platform/Platform.h"
#include "platform/ServiceEntryPoints.h"

namespace {
using tree_step_t = CONFIGRET (CDeviceTree::*)(CDeviceHost&, DEVINST, DEVINST&);

CONFIGRET Related(tree_step_t step, DEVINST* out, DEVINST node)
{
    if (!out)
        return CR_INVALID_POINTER;
    *out = 0;
    const platform_devices_t devices = PlatformGetDevices();
    if (!devices.host)
        return CR_INVALID_DEVNODE;
    DEVINST related = 0;
    const CONFIGRET result = ((*devices.tree).*step)(*devices.host, node, related);
    if (result == CR_SUCCESS)
        *out = related;
    return result;
}
} // namespace

namespace ServiceEntryPoints {

CONFIGRET CM_Locate_DevNodeA(DEVINST* node, const char* deviceId, ULONG /*flags*/)
{
    if (!node)
        return CR_INVALID_POINTER;
    *node = 0;
    // Only the root is located here (no device id, or an empty one).
    if (deviceId && *deviceId)
        return CR_NO_SUCH_DEVNODE;
    const platform_devices_t devices = PlatformGetDevices();
    if (!devices.host)
        return CR_NO_SUCH_DEVNODE;
    DEVINST root = 0;
    const CONFIGRET result = devices.tree->LocateRoot(*devices.host, root);
    if (result == CR_SUCCESS)
        *node = root;
    return result;
}

CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG /*flags*/)
{
    return Related(&CDeviceTree::GetFirstChild, child, node);
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG /*flags*/)
{
    return Related(&CDeviceTree::GetNextSibling, sibling, node);
}

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG /*flags*/)
{
    return Related(&CDeviceTree::GetParent, parent, node);
}

} // namespace ServiceEntryPoints
