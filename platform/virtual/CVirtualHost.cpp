// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/virtual/CVirtualHost.h"
#include "platform/CDeviceTree.h"
#include "platform/PlatformNames.h"

#include "platform/virtual/CVirtualFile.h"
#include "platform/virtual/CVirtualInterface.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {
// Keeps a device tree in memory, with HID interfaces hung on its nodes, and answers listings and
// opens from it. AddNode grows the tree from the root, Attach puts an interface under a node and
// indexes its folded path, and Detach takes both out but remembers the node number in case the
// path returns. A listing walks from each interface's node up to the root. One mutex covers the
// tree, the list and the index, and is let go before a listener is called.
constexpr DEVINST ROOT_NODE = CDeviceTree::ROOT_NODE;

} // namespace

struct CVirtualHost::Private
{
    struct node_t
    {
        DEVINST parent;
        std::vector<DEVINST> children; // so that a node goes with its children
    };
    // What a detached path leaves behind, so that attaching it again under the same parent gives
    // it the same node number.
    struct replug_t
    {
        DEVINST parent;
        DEVINST node;
    };

    // Guards everything below.
    std::mutex mutex;
    std::map<DEVINST, node_t> nodes;
    // Counts up and is never set back, so a fresh number is not one that a removed node had.
    DEVINST nextNode = ROOT_NODE + 1;
    std::vector<std::shared_ptr<CVirtualInterface>> interfaces; // in attach order
    std::map<std::string, replug_t> detachedNodes;              // path -> node it had
    bool listingReversed = false;
    bool rootMissing = false;
    bool listingFails = false;
    ChangeListener listener;
    unsigned generatedPaths = 0;

    // Paths compare without regard to case (EqualsIgnoringCase): the index holds them folded
    // alike.
    std::unordered_map<std::string, std::shared_ptr<CVirtualInterface>> attachedByPath;

    static std::string Folded(const std::string& path)
    {
        std::string folded = path;
        std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
        return folded;
    }
    // With mutex held. By index: every open looks its path up, so a rescan that opens every
    // interface stays linear in their number.
    std::shared_ptr<CVirtualInterface> FindAttached(const std::string& path) const
    {
        const auto found = attachedByPath.find(Folded(path));
        return found != attachedByPath.end() ? found->second : nullptr;
    }
    // With mutex held. Removes the children first, then unlinks the node from its parent; a number
    // not in the tree is ignored.
    void RemoveNode(DEVINST node)
    {
        auto it = nodes.find(node);
        if (it == nodes.end())
            return;
        // A copy, because each child removed below erases itself from this node's own list, which
        // would upset a loop over it. The iterator stays good: erasing other entries of a std::map
        // does not touch it.
        const std::vector<DEVINST> children = it->second.children;
        for (DEVINST child : children)
            RemoveNode(child);
        auto parent = nodes.find(it->second.parent);
        if (parent != nodes.end()) {
            std::vector<DEVINST>& siblings = parent->second.children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
        }
        nodes.erase(node);
    }
    // Must be called without the mutex, which is not recursive. The listener runs on a copy after
    // the lock is released, so it may list or open from within the call.
    void Announce(host_change_t change, const std::string& path)
    {
        ChangeListener copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = listener;
        }
        if (copy)
            copy(change, path);
    }
};

CVirtualHost::CVirtualHost() : d(new Private)
{
    // The root's parent is 0, which AddNode also returns for failure.
    d->nodes[ROOT_NODE] = Private::node_t{0, {}};
}

CVirtualHost::~CVirtualHost()
{
    // Handles still open on its interfaces see their devices gone.
    for (const std::shared_ptr<CVirtualInterface>& hidInterface : d->interfaces)
        hidInterface->MarkGone();
}

DEVINST CVirtualHost::Root() const
{
    return ROOT_NODE;
}

// Returns 0 when the parent is not in the tree, as after it was removed.
DEVINST CVirtualHost::AddNode(DEVINST parent)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto it = d->nodes.find(parent);
    if (it == d->nodes.end())
        return 0;
    const DEVINST node = d->nextNode++;
    it->second.children.push_back(node);
    d->nodes[node] = Private::node_t{parent, {}};
    return node;
}

// Null when the parent is not in the tree or the path is already attached, whatever its case.
std::shared_ptr<CVirtualHidInterface> CVirtualHost::Attach(DEVINST parent,
                                                           const virtual_interface_config_t& config)
{
    std::shared_ptr<CVirtualInterface> hidInterface;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        auto parentIt = d->nodes.find(parent);
        if (parentIt == d->nodes.end())
            return nullptr;
        virtual_interface_config_t shown = config;
        if (shown.path.empty()) {
            char path[96];
            // Vendor 0x12ab and product 0x34 give \\?\hid#vid_12ab&pid_0034#virtual&1 as the first
            // generated path; the counter keeps two devices with the same ids apart.
            std::snprintf(path, sizeof(path), "\\\\?\\hid#vid_%04x&pid_%04x#virtual&%u",
                          shown.vendorId, shown.productId, ++d->generatedPaths);
            shown.path = path;
        }
        if (d->FindAttached(shown.path))
            return nullptr;
        DEVINST node = 0;
        auto replug = d->detachedNodes.find(shown.path);
        // A path that was node 7 under node 5 becomes 7 again under 5, but gets a fresh number
        // under any other parent or if 7 is in use.
        if (replug != d->detachedNodes.end() && replug->second.parent == parent &&
            !d->nodes.count(replug->second.node))
            node = replug->second.node;
        else
            node = d->nextNode++;
        parentIt->second.children.push_back(node);
        d->nodes[node] = Private::node_t{parent, {}};
        hidInterface = std::make_shared<CVirtualInterface>(shown, node);
        d->interfaces.push_back(hidInterface);
        d->attachedByPath.emplace(Private::Folded(shown.path), hidInterface);
    }
    // By now the interface is in the list and the index, so a listener that lists or opens finds
    // it.
    d->Announce(HOST_CHANGE_ARRIVAL, hidInterface->Config().path);
    return hidInterface;
}

// Does nothing for an interface that is not attached, so a second call announces no second
// removal.
void CVirtualHost::Detach(const std::shared_ptr<CVirtualHidInterface>& hidInterface)
{
    std::shared_ptr<CVirtualInterface> detached;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        auto it = std::find(d->interfaces.begin(), d->interfaces.end(), hidInterface);
        if (it == d->interfaces.end())
            return;
        detached = *it;
        d->interfaces.erase(it);
        d->attachedByPath.erase(Private::Folded(detached->Config().path));
        // Looked up before RemoveNode, since the parent's number is lost with the node.
        auto node = d->nodes.find(detached->Node());
        if (node != d->nodes.end())
            d->detachedNodes[detached->Config().path] = {node->second.parent, detached->Node()};
        d->RemoveNode(detached->Node());
    }
    // Handles are told before the listener is, and the interface has already left the listing by
    // then.
    detached->MarkGone();
    d->Announce(HOST_CHANGE_REMOVAL, detached->Config().path);
}

void CVirtualHost::SetListingOrderReversed(bool reversed)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->listingReversed = reversed;
}

// Changes only what RootPresent answers; listings and opens go on as before.
void CVirtualHost::SetRootMissing(bool missing)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->rootMissing = missing;
}

void CVirtualHost::SetListingFails(bool fails)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->listingFails = fails;
}

bool CVirtualHost::RootPresent()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return !d->rootMissing;
}

// On failure the caller's vector is left as it was. Each branch runs from the interface's node up
// to the root, which is left out: node 7 under node 5 under the root gives 7, 5.
bool CVirtualHost::ListInterfaces(std::vector<host_interface_t>& interfaces)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->listingFails)
        return false;
    interfaces.clear();
    interfaces.reserve(d->interfaces.size());
    for (const std::shared_ptr<CVirtualInterface>& hidInterface : d->interfaces) {
        host_interface_t listed;
        listed.path = hidInterface->Config().path;
        listed.active = !hidInterface->Faults().inactive;
        // Node numbers are this host's own and live only in this process; in attach order
        // they also order siblings.
        for (DEVINST node = hidInterface->Node(); node != ROOT_NODE && node != 0;
             node = d->nodes.at(node).parent)
            listed.branch.push_back(host_node_t{node, std::to_string(node)});
        interfaces.push_back(std::move(listed));
    }
    if (d->listingReversed)
        std::reverse(interfaces.begin(), interfaces.end());
    return true;
}

DWORD CVirtualHost::Open(const std::string& path, DWORD access, std::unique_ptr<CHostFile>& file)
{
    // Shared ownership keeps the interface alive if it is detached once the lock is released.
    std::shared_ptr<CVirtualInterface> hidInterface;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        hidInterface = d->FindAttached(path);
    }
    if (!hidInterface)
        return ERROR_FILE_NOT_FOUND;
    virtual_faults_t& faults = hidInterface->Faults();
    const DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
    // Each fault matches one exact access: refuseReadOpen does not stop a read-write open, and an
    // access of 0 is refused by none of them.
    if ((access == readWrite && faults.refuseReadWriteOpen) ||
        (access == GENERIC_READ && faults.refuseReadOpen) ||
        (access == GENERIC_WRITE && faults.refuseWriteOpen))
        return ERROR_ACCESS_DENIED;
    file.reset(new CVirtualFile(hidInterface, access));
    return ERROR_SUCCESS;
}

// Replaces the listener before it; an empty one turns the announcements off.
void CVirtualHost::SetChangeListener(ChangeListener listener)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->listener = std::move(listener);
}
