// The node two levels above a HID interface's node: its USB device, or what stands in for one.
#pragma once

#include "platform/CDeviceTree.h"

// 0 where either step up fails.
inline DEVINST Grandparent(CDeviceTree& tree, CDeviceHost& host, DEVINST node)
{
    DEVINST parent = 0;
    DEVINST grandparent = 0;
    if (tree.GetParent(host, node, parent) != CR_SUCCESS ||
        tree.GetParent(host, parent, grandparent) != CR_SUCCESS)
        return 0;
    return grandparent;
}
