// SPDX-License-Identifier: GPL-3.0-or-later
// Steps through a device tree as the enumeration takes them: the node two levels above a HID
// interface's node, and the nodes of a depth-first walk from the root.
#pragma once

#include "platform/CDeviceTree.h"

#include <vector>

// The node two levels above a HID interface's node: its USB device, or what stands in for one.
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

// Every node a depth-first walk from the root visits, in order: first child, else the next
// sibling of the node or of its nearest ancestor that has one. Empty without a root.
inline std::vector<DEVINST> DepthFirstNodes(CDeviceTree& tree, CDeviceHost& host)
{
    std::vector<DEVINST> visited;
    DEVINST node = 0;
    if (tree.LocateRoot(host, node) != CR_SUCCESS)
        return visited;
    for (;;) {
        visited.push_back(node);
        DEVINST next = 0;
        if (tree.GetFirstChild(host, node, next) == CR_SUCCESS) {
            node = next;
            continue;
        }
        for (;;) {
            if (tree.GetNextSibling(host, node, next) == CR_SUCCESS) {
                node = next;
                break;
            }
            if (tree.GetParent(host, node, next) != CR_SUCCESS)
                return visited;
            node = next;
        }
    }
}
