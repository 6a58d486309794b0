// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CDeviceInfoSetObject.h"
#include "platform/PlatformNames.h"

#include <atomic>

namespace {
std::atomic<std::uintptr_t> nextMemberId{1};

} // namespace

CDeviceInfoSetObject::CDeviceInfoSetObject(std::vector<host_interface_t> interfaces)
    : CHandleObject(HANDLE_KIND_INTERFACE_SET)
{
    // One block of ids per set, so that an id finds its member at once.
    firstId = nextMemberId.fetch_add(interfaces.size() + 1);
    members.reserve(interfaces.size());
    std::uintptr_t id = firstId;
    for (host_interface_t& hostInterface : interfaces) {
        hostInterface.branch.clear(); // the tree has taken what it needs from it
        members.push_back({std::move(hostInterface), id++});
    }
}

const CDeviceInfoSetObject::member_t* CDeviceInfoSetObject::FindById(std::uintptr_t id) const
{
    if (id < firstId || id - firstId >= members.size())
        return nullptr;
    return &members[id - firstId];
}

const CDeviceInfoSetObject::member_t* CDeviceInfoSetObject::FindByPath(std::string_view path) const
{
    for (const member_t& member : members) {
        if (EqualsIgnoringCase(member.hostInterface.path, path))
            return &member;
    }
    return nullptr;
}
