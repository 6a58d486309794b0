#include "platform/CDeviceInfoSetObject.h"
#include "platform/PlatformNames.h"

#include <atomic>
#include <cctype>

namespace {
std::atomic<std::uintptr_t> nextMemberId{1};

} // namespace

CDeviceInfoSetObject::CDeviceInfoSetObject(const std::vector<host_interface_t>& interfaces)
    : CHandleObject(HANDLE_KIND_INTERFACE_SET)
{
    members.reserve(interfaces.size());
    for (const host_interface_t& hostInterface : interfaces)
        members.push_back({hostInterface, nextMemberId++});
}

const CDeviceInfoSetObject::member_t* CDeviceInfoSetObject::FindById(std::uintptr_t id) const
{
    for (const member_t& member : members) {
        if (member.id == id)
            return &member;
    }
    return nullptr;
}

const CDeviceInfoSetObject::member_t*
CDeviceInfoSetObject::FindByPath(const std::string& path) const
{
    for (const member_t& member : members) {
        if (EqualsIgnoringCase(member.hostInterface.path, path))
            return &member;
    }
    return nullptr;
}
