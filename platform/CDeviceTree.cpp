// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CDeviceTree.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_set>

namespace {
// FNV-1a: the same number for the same key in every process and every build, which
// std::hash does not promise.
DEVINST HashKey(const std::string& key)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}
} // namespace

CONFIGRET CDeviceTree::LocateRoot(CDeviceHost& host, DEVINST& root)
{
    if (!host.RootPresent())
        return CR_NO_SUCH_DEVNODE;
    // A walk starts here: show it the interfaces present now. A host that cannot list them
    // leaves the tree as it was.
    std::vector<host_interface_t> interfaces;
    if (host.ListInterfaces(interfaces)) {
        std::lock_guard<std::mutex> lock(mutex);
        UpdateLocked(interfaces);
    }
    root = ROOT_NODE;
    return CR_SUCCESS;
}

bool CDeviceTree::ListInterfaces(CDeviceHost& host, std::vector<host_interface_t>& interfaces)
{
    if (!host.ListInterfaces(interfaces))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    UpdateLocked(interfaces);
    return true;
}

CONFIGRET CDeviceTree::GetParent(CDeviceHost& host, DEVINST node, DEVINST& parent)
{
    return Step(host, STEP_PARENT, node, parent);
}

CONFIGRET CDeviceTree::GetFirstChild(CDeviceHost& host, DEVINST node, DEVINST& child)
{
    return Step(host, STEP_FIRST_CHILD, node, child);
}

CONFIGRET CDeviceTree::GetNextSibling(CDeviceHost& host, DEVINST node, DEVINST& sibling)
{
    return Step(host, STEP_NEXT_SIBLING, node, sibling);
}

std::string CDeviceTree::KeyOf(DEVINST node) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = nodes.find(node);
    return found != nodes.end() ? found->second.key : std::string();
}

CONFIGRET CDeviceTree::Step(CDeviceHost& host, step_t step, DEVINST node, DEVINST& related)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const CONFIGRET result = StepLocked(step, node, related);
        if (result != CR_INVALID_DEVNODE || node == 0)
            return result;
    }
    // The host is asked without the lock held: it may take a while. Another update may come
    // in between; each one leaves a whole listing, and the later one stands.
    std::vector<host_interface_t> interfaces;
    if (!host.ListInterfaces(interfaces))
        return CR_INVALID_DEVNODE;
    std::lock_guard<std::mutex> lock(mutex);
    UpdateLocked(interfaces);
    return StepLocked(step, node, related);
}

CONFIGRET CDeviceTree::StepLocked(step_t step, DEVINST node, DEVINST& related) const
{
    const auto found = nodes.find(node);
    if (found == nodes.end())
        return CR_INVALID_DEVNODE;
    DEVINST next = 0;
    switch (step) {
    case STEP_PARENT:
        next = found->second.parent;
        break;
    case STEP_FIRST_CHILD:
        next = found->second.firstChild;
        break;
    case STEP_NEXT_SIBLING:
        next = found->second.nextSibling;
        break;
    }
    if (next == 0)
        return CR_NO_SUCH_DEVNODE;
    related = next;
    return CR_SUCCESS;
}

DEVINST CDeviceTree::NumberLocked(const host_node_t& hostNode)
{
    if (hostNode.number != 0 && hostNode.number != ROOT_NODE &&
        (hostNode.number & DERIVED_NUMBER_BIT) == 0)
        return hostNode.number;
    const auto known = derivedNumbers.find(hostNode.key);
    if (known != derivedNumbers.end())
        return known->second;
    DEVINST number = DERIVED_NUMBER_BIT | HashKey(hostNode.key);
    for (;;) {
        const auto taken = nodes.find(number);
        if (taken == nodes.end() || taken->second.key == hostNode.key)
            break;
        number = DERIVED_NUMBER_BIT | (number + 1);
    }
    derivedNumbers.emplace(hostNode.key, number);
    return number;
}

void CDeviceTree::UpdateLocked(std::vector<host_interface_t>& interfaces)
{
    std::vector<DEVINST> present;
    present.reserve(interfaces.size());
    // The numbers of every branch, one after the other, for the relinking below.
    std::vector<DEVINST> branchNumbers;
    bool shapeChanged = false;
    for (host_interface_t& hostInterface : interfaces) {
        const std::size_t first = branchNumbers.size();
        for (const host_node_t& hostNode : hostInterface.branch)
            branchNumbers.push_back(NumberLocked(hostNode));
        for (std::size_t i = 0; i < hostInterface.branch.size(); ++i) {
            const DEVINST parent =
                i + 1 < hostInterface.branch.size() ? branchNumbers[first + i + 1] : ROOT_NODE;
            node_t& node = nodes[branchNumbers[first + i]];
            // A number the kernel gave to another device before (a reused one) takes the new
            // device's key and place.
            if (node.parent != parent || node.key != hostInterface.branch[i].key) {
                node.parent = parent;
                node.key = hostInterface.branch[i].key;
                shapeChanged = true;
            }
        }
        hostInterface.devNode = hostInterface.branch.empty() ? 0 : branchNumbers[first];
        present.push_back(hostInterface.devNode);
    }
    if (!shapeChanged && present == presentInterfaces)
        return;
    presentInterfaces = std::move(present);

    for (DEVINST linked : linkedNodes) {
        node_t& node = nodes[linked];
        node.firstChild = 0;
        node.nextSibling = 0;
    }
    linkedNodes.clear();
    // Each present node once, under its parent; a node seen before brings its ancestors along.
    std::unordered_map<DEVINST, std::vector<DEVINST>> children;
    std::unordered_set<DEVINST> seen;
    std::size_t at = 0;
    for (const host_interface_t& hostInterface : interfaces) {
        const std::size_t count = hostInterface.branch.size();
        for (std::size_t i = 0; i < count; ++i) {
            const DEVINST number = branchNumbers[at + i];
            if (!seen.insert(number).second)
                break;
            children[nodes[number].parent].push_back(number);
        }
        at += count;
    }
    for (auto& entry : children) {
        std::vector<DEVINST>& list = entry.second;
        std::sort(list.begin(), list.end(),
                  [this](DEVINST a, DEVINST b) { return NaturalLess(nodes[a].key, nodes[b].key); });
        nodes[entry.first].firstChild = list.front();
        linkedNodes.push_back(entry.first);
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            nodes[list[i]].nextSibling = list[i + 1];
            linkedNodes.push_back(list[i]);
        }
    }
}

bool CDeviceTree::NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            // Compare the runs as numbers without converting them: skip leading zeros, then
            // the longer run is larger, then the first differing digit decides.
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const std::size_t lenA = endA - startA;
            const std::size_t lenB = endB - startB;
            if (lenA != lenB)
                return lenA < lenB;
            const int cmp = a.compare(startA, lenA, b, startB, lenB);
            if (cmp != 0)
                return cmp < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b; // equal as numbers ("01" and "1"): any fixed order
}
