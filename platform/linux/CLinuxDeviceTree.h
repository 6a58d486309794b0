// The device tree as the Linux host shows it: sysfs devices numbered as DEVINST values. A
// syspath keeps its number for the life of the tree, so a device that comes back at the same
// place (same port) has the same node again, as a device instance does on Windows.
//
// The tree holds the branches that lead from /sys/devices (the root) to the present HID
// interfaces; other branches of sysfs hold nothing a walk of the tree looks for, and leaving
// them out keeps a walk cheap. Children are ordered by name, numbers compared as numbers.
// Thread-safe.
#pragma once

#include "platform/PlatformTypes.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CLinuxDeviceTree
{
public:
    static constexpr const char* ROOT_SYSPATH = "/sys/devices";

    CLinuxDeviceTree();

    DEVINST Root() const { return rootNode; }
    // The node of a syspath, numbered on first sight.
    DEVINST NodeOf(const std::string& syspath);
    // The syspath of a node; empty for a number never handed out.
    std::string SyspathOf(DEVINST node) const;

    // Makes these branches the present tree. Each branch runs from a device up through its
    // ancestors (syspaths, nearest first) and ends below the root, which is its top's parent.
    void SetPresentBranches(const std::vector<std::vector<std::string>>& branches);

    // CR_SUCCESS and the node, CR_NO_SUCH_DEVNODE when there is none, CR_INVALID_DEVNODE for a
    // number never handed out. A parent, once known, is always answered: it follows from the
    // syspath alone, also after the device has gone.
    CONFIGRET GetParent(DEVINST node, DEVINST& parent) const;
    CONFIGRET GetFirstChild(DEVINST node, DEVINST& child) const;
    CONFIGRET GetNextSibling(DEVINST node, DEVINST& sibling) const;

    // Orders names so that "hidraw2" comes before "hidraw10" and "1-2" before "1-10".
    static bool NaturalLess(const std::string& a, const std::string& b);

private:
    DEVINST NodeOfLocked(const std::string& syspath);
    bool IsKnownLocked(DEVINST node) const;

    mutable std::mutex mutex;          // guards everything below
    std::vector<std::string> syspaths; // index = node - FIRST_NODE
    std::unordered_map<std::string, DEVINST> nodes;
    std::unordered_map<DEVINST, DEVINST> parents;     // learned, never forgotten
    std::map<DEVINST, std::vector<DEVINST>> children; // the present tree only
    DEVINST rootNode = 0;
};
