#include "platform/CMutexObject.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Longest name accepted, as on the platform this layer stands in for.
constexpr std::size_t MAX_NAME_LENGTH = 260;

// One name as this process holds it: the lock file and the number of handles to it.
struct name_entry_t
{
    int fd = -1;
    std::string filePath;
    int handles = 0;
};

// Guards the entries; held across the file-lock work, so that the last close of a name and a
// new open of it in this process never interleave.
std::mutex& TableMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::map<std::string, name_entry_t>& Table()
{
    static auto* table = new std::map<std::string, name_entry_t>;
    return *table;
}

// The user's own directory for the names: under $XDG_RUNTIME_DIR (private to the user), or
// in /tmp with the user id in its name. Refused unless it is a real directory owned by the
// user that nobody else may enter.
bool NameDirectory(std::string& directory)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        directory = std::string(runtime) + "/lx40-config-mutex";
    } else {
        directory = "/tmp/lx40-config-mutex-" + std::to_string(getuid());
    }
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info = {};
    if (lstat(directory.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

// A file name for any mutex name: letters, digits, '_' and '-' stay, the rest is %XX.
std::string FileNameFor(const std::string& name)
{
    std::string fileName = "m_";
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (plain) {
            fileName += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            fileName += escaped;
        }
    }
    return fileName;
}

int OpenPrivateFile(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int Flock(int fd, int operation)
{
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Serialises creating and removing names between processes; released when fd is closed.
int LockGuard(const std::string& directory)
{
    int fd = OpenPrivateFile(directory + "/.guard");
    if (fd >= 0 && Flock(fd, LOCK_EX) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// With the table mutex held: takes this process's hold on the name.
DWORD HoldName(const std::string& name, name_entry_t& entry, bool& created)
{
    std::string directory;
    if (!NameDirectory(directory))
        return ERROR_ACCESS_DENIED;
    const int guard = LockGuard(directory);
    if (guard < 0)
        return ERROR_ACCESS_DENIED;
    entry.filePath = directory + "/" + FileNameFor(name);
    entry.fd = OpenPrivateFile(entry.filePath);
    DWORD error = ERROR_SUCCESS;
    if (entry.fd < 0) {
        error = ERROR_ACCESS_DENIED;
    } else if (Flock(entry.fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the name: it is new. Every holder keeps a shared lock.
        created = true;
        Flock(entry.fd, LOCK_SH);
    } else if (errno == EWOULDBLOCK && Flock(entry.fd, LOCK_SH) == 0) {
        created = false;
    } else {
        close(entry.fd);
        entry.fd = -1;
        error = ERROR_ACCESS_DENIED;
    }
    close(guard);
    return error;
}

// With the table mutex held: drops this process's hold; the last holder removes the file.
void ReleaseName(name_entry_t& entry)
{
    std::string directory;
    const int guard = NameDirectory(directory) ? LockGuard(directory) : -1;
    if (guard >= 0 && Flock(entry.fd, LOCK_EX | LOCK_NB) == 0)
        unlink(entry.filePath.c_str());
    close(entry.fd);
    if (guard >= 0)
        close(guard);
}
} // namespace

CMutexObject::CMutexObject() : CHandleObject(HANDLE_KIND_MUTEX) {}

CMutexObject::CMutexObject(const std::string& name) : CHandleObject(HANDLE_KIND_MUTEX), name(name)
{}

CMutexObject::~CMutexObject()
{
    if (name.empty())
        return;
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(name);
    if (it == Table().end() || --it->second.handles > 0)
        return;
    ReleaseName(it->second);
    Table().erase(it);
}

std::shared_ptr<CMutexObject> CMutexObject::OpenNamed(const std::string& name, bool& created,
                                                      DWORD& error)
{
    if (name.empty() || name.size() > MAX_NAME_LENGTH) {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Table().find(name);
    if (it != Table().end()) {
        // Held by this process already.
        ++it->second.handles;
        created = false;
    } else {
        name_entry_t entry;
        error = HoldName(name, entry, created);
        if (error != ERROR_SUCCESS)
            return nullptr;
        entry.handles = 1;
        Table().emplace(name, entry);
    }
    error = ERROR_SUCCESS;
    return std::shared_ptr<CMutexObject>(new CMutexObject(name));
}
