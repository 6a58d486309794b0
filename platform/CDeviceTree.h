// SPDX-License-Identifier: GPL-3.0-or-later
// The device tree behind the configuration-manager steps, one for every host. A host reports
// what it knows, each present HID interface with the chain of its ancestors, every node with a
// system-wide identity; the tree hands out the device instance numbers (DEVINST) and answers
// the steps in constant time.
//
// A number follows from the node's identity alone, never from the order in which this process
// happened to see nodes, so that every process gives one device the same number (a claim name
// is made of it). A host that knows a number for a node from the kernel's own identifiers gives
// it; otherwise the number is derived from the node's key. Two keys that come out at the same
// number are told apart in this process only, the later one moved on to a free number: a host
// gives numbers itself for the nodes whose numbers must agree between processes.
//
// The present tree holds the branches that lead from the root to the present interfaces;
// siblings are ordered by key, numbers in keys compared as numbers. A parent, once known, is
// always answered, also after its device has gone. Thread-safe.
#pragma once

#include "platform/CDeviceHost.h"
#include "platform/PlatformTypes.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CDeviceTree
{
public:
    static constexpr DEVINST ROOT_NODE = 1;
    // Numbers derived from keys have this bit set; numbers a host gives must not.
    static constexpr DEVINST DERIVED_NUMBER_BIT = 0x80000000u;

    // The root, after renewing the present tree from the host (CR_NO_SUCH_DEVNODE when the host
    // says it has none). A walk of the tree starts here.
    CONFIGRET LocateRoot(CDeviceHost& host, DEVINST& root);
    // The host's present interfaces, with their nodes filled in; the present tree is renewed
    // from them. False when the host cannot list them.
    bool ListInterfaces(CDeviceHost& host, std::vector<host_interface_t>& interfaces);

    // CR_SUCCESS and the node, CR_NO_SUCH_DEVNODE when there is none, CR_INVALID_DEVNODE for a
    // number the tree does not know. A number not known yet makes the tree ask the host again
    // once: a node may be asked for before any listing showed it.
    CONFIGRET GetParent(CDeviceHost& host, DEVINST node, DEVINST& parent);
    CONFIGRET GetFirstChild(CDeviceHost& host, DEVINST node, DEVINST& child);
    CONFIGRET GetNextSibling(CDeviceHost& host, DEVINST node, DEVINST& sibling);

    // The key a host gave for a node; empty for an unknown node (diagnostics and tests).
    std::string KeyOf(DEVINST node) const;

    // Orders names so that "hidraw2" comes before "hidraw10" and "1-2" before "1-10".
    static bool NaturalLess(const std::string& a, const std::string& b);

private:
    struct node_t
    {
        std::string key;
        DEVINST parent = 0;
        // Links of the present tree; 0 when none (or the node is not present).
        DEVINST firstChild = 0;
        DEVINST nextSibling = 0;
    };
    enum step_t
    {
        STEP_PARENT,
        STEP_FIRST_CHILD,
        STEP_NEXT_SIBLING
    };

    CONFIGRET Step(CDeviceHost& host, step_t step, DEVINST node, DEVINST& related);
    CONFIGRET StepLocked(step_t step, DEVINST node, DEVINST& related) const;
    // With the mutex held: numbers the interfaces' branches and renews the present tree when
    // the set of present interfaces changed.
    void UpdateLocked(std::vector<host_interface_t>& interfaces);
    DEVINST NumberLocked(const host_node_t& hostNode);
    void RelinkLocked(const std::vector<host_interface_t>& interfaces);

    mutable std::mutex mutex; // guards everything below
    std::unordered_map<DEVINST, node_t> nodes{{ROOT_NODE, node_t{}}};
    std::unordered_map<std::string, DEVINST> derivedNumbers; // key -> number, for keys only
    std::vector<DEVINST> presentInterfaces;                  // of the last update, listing order
    std::vector<DEVINST> linkedNodes;                        // nodes with links set
};
