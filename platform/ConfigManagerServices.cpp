// The configuration-manager entry points (cfgmgr32.dll): the device tree of the host.
#include "platform/Platform.h"
#include "platform/ServiceEntryPoints.h"

namespace {
using host_relation_t = CONFIGRET (CDeviceHost::*)(DEVINST, DEVINST&);

CONFIGRET Related(host_relation_t relation, DEVINST* out, DEVINST node)
{
    if (!out)
        return CR_INVALID_POINTER;
    *out = 0;
    std::shared_ptr<CDeviceHost> host = PlatformGetDeviceHost();
    if (!host)
        return CR_INVALID_DEVNODE;
    DEVINST related = 0;
    CONFIGRET result = ((*host).*relation)(node, related);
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
    std::shared_ptr<CDeviceHost> host = PlatformGetDeviceHost();
    if (!host)
        return CR_NO_SUCH_DEVNODE;
    DEVINST root = 0;
    CONFIGRET result = host->GetRoot(root);
    if (result == CR_SUCCESS)
        *node = root;
    return result;
}

CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG /*flags*/)
{
    return Related(&CDeviceHost::GetFirstChild, child, node);
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG /*flags*/)
{
    return Related(&CDeviceHost::GetNextSibling, sibling, node);
}

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG /*flags*/)
{
    return Related(&CDeviceHost::GetParent, parent, node);
}

} // namespace ServiceEntryPoints
