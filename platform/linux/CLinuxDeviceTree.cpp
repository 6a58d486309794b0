/*
 * Gives each syspath a node number and answers parent, first-child and next-sibling queries from
 * two link maps. SetPresentBranches is the one place that writes links: it adds to parents and
 * rebuilds children, which the Get methods then read. A child list and the parent entry of its
 * members have to agree, because GetNextSibling goes up through parents and back down through
 * children. Methods that end in Locked expect the mutex to be held already; it is not recursive,
 * so they must not call the public ones.
 */
#include "platform/linux/CLinuxDeviceTree.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {
// Node numbers start above 0, which callers may take for "no node".
constexpr DEVINST FIRST_NODE = 1;
} // namespace

CLinuxDeviceTree::CLinuxDeviceTree()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The root is the first syspath seen and so gets number 1. Root() reads rootNode without the
    // lock, which works because nothing assigns it after construction.
    rootNode = NodeOfLocked(ROOT_SYSPATH);
}

DEVINST CLinuxDeviceTree::NodeOf(const std::string& syspath)
{
    std::lock_guard<std::mutex> lock(mutex);
    return NodeOfLocked(syspath);
}

// The number comes from the list size before the push: with 3 syspaths stored, a new one becomes
// node 4 at index 3. Entries are never removed or reordered, as that would change what existing
// numbers mean.
DEVINST CLinuxDeviceTree::NodeOfLocked(const std::string& syspath)
{
    const auto found = nodes.find(syspath);
    if (found != nodes.end())
        return found->second;
    const DEVINST node = FIRST_NODE + static_cast<DEVINST>(syspaths.size());
    syspaths.push_back(syspath);
    nodes.emplace(syspath, node);
    return node;
}

bool CLinuxDeviceTree::IsKnownLocked(DEVINST node) const
{
    return node >= FIRST_NODE && node - FIRST_NODE < syspaths.size();
}

std::string CLinuxDeviceTree::SyspathOf(DEVINST node) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return IsKnownLocked(node) ? syspaths[node - FIRST_NODE] : std::string();
}

void CLinuxDeviceTree::SetPresentBranches(const std::vector<std::vector<std::string>>& branches)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A set, because branches share ancestors: two interfaces of one device both list that device.
    // Listed twice, a node would be its own next sibling and a walk would never end.
    std::map<DEVINST, std::set<DEVINST>> present;
    for (const std::vector<std::string>& branch : branches) {
        for (std::size_t i = 0; i < branch.size(); ++i) {
            const DEVINST node = NodeOfLocked(branch[i]);
            // For a branch {C, B, A}, C gets parent B, B gets A, and A gets the root.
            const DEVINST parent = (i + 1 < branch.size()) ? NodeOfLocked(branch[i + 1]) : rootNode;
            // Without this, a branch that names the root itself would make the root its own parent
            // and child.
            if (node == rootNode)
                continue;
            parents[node] = parent;
            present[parent].insert(node);
        }
    }
    // Only children is emptied; numbers and parents stay, so nodes of absent devices still
    // resolve.
    children.clear();
    for (const auto& entry : present) {
        std::vector<DEVINST> list(entry.second.begin(), entry.second.end());
        std::sort(list.begin(), list.end(), [this](DEVINST a, DEVINST b) {
            return NaturalLess(syspaths[a - FIRST_NODE], syspaths[b - FIRST_NODE]);
        });
        children.emplace(entry.first, std::move(list));
    }
}

CONFIGRET CLinuxDeviceTree::GetParent(DEVINST node, DEVINST& parent) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!IsKnownLocked(node))
        return CR_INVALID_DEVNODE;
    const auto found = parents.find(node);
    if (found == parents.end())
        return CR_NO_SUCH_DEVNODE;
    parent = found->second;
    return CR_SUCCESS;
}

CONFIGRET CLinuxDeviceTree::GetFirstChild(DEVINST node, DEVINST& child) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!IsKnownLocked(node))
        return CR_INVALID_DEVNODE;
    const auto found = children.find(node);
    if (found == children.end() || found->second.empty())
        return CR_NO_SUCH_DEVNODE;
    child = found->second.front();
    return CR_SUCCESS;
}

CONFIGRET CLinuxDeviceTree::GetNextSibling(DEVINST node, DEVINST& sibling) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!IsKnownLocked(node))
        return CR_INVALID_DEVNODE;
    const auto parent = parents.find(node);
    if (parent == parents.end())
        return CR_NO_SUCH_DEVNODE;
    const auto list = children.find(parent->second);
    if (list == children.end())
        return CR_NO_SUCH_DEVNODE;
    // A node whose device has gone still has a parent but is in no child list, so the search can
    // come up empty.
    const auto self = std::find(list->second.begin(), list->second.end(), node);
    if (self == list->second.end() || self + 1 == list->second.end())
        return CR_NO_SUCH_DEVNODE;
    sibling = *(self + 1);
    return CR_SUCCESS;
}

// Walks both names together, comparing digit runs as numbers and other characters as bytes. For
// "3-007" and "3-12" the runs shrink to "7" and "12", and the shorter one is less.
bool CLinuxDeviceTree::NaturalLess(const std::string& a, const std::string& b)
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
            // Stops before the last digit, so "000" still compares as "0".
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
            // The indexes move separately, since equal numbers can differ in length, as "01" and
            // "1" do.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name has run out; the one with less left comes first, so "1-2" precedes "1-2.4".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b; // equal as numbers ("01" and "1"): any fixed order
}
