#include "platform/CDeviceInfoSetObject.h"
#include "platform/PlatformNames.h"

#include <atomic>

namespace {
std::atomic<std::uintptr_t> nextMemberId{1};

} // namespace

CDeviceInfoSetObject::CDeviceInfoSetObject(std::vector<host_interface_t> interfaces)
    : CHandleObject(HANDLE_KIND_INTERFACE_SET)
{
    members.reserve(interfaces.size());
    for (host_interface_t& hostInterface : interfaces)
        members.push_back({std::move(hostInterface), nextMemberId++});
}

const CDeviceInfoSetObject::member_t* CDeviceInfoSetObject::FindById(std::uintptr_t id) const
{
    for (const member_t& member : members) {
        if (member.id == id)
            return &member;
    }
    return nullptr;
}

const CDeviceInfoSetObject::member_t* CDeviceInfoSetObject::FindByPath(std::string_view path) const
{
    for (const member_t& member : members) {
        if (EqualsIgnoringCase(member.hostInterface.path, path))
            return &member;
    }
    return nullptr;
}
