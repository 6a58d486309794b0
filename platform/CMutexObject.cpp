// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CMutexObject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Longest name accepted, as on the platform this layer stands in for.
constexpr std::size_t MAX_NAME_LENGTH = 260;

// One name as this process holds it: the lock file and the number of handles to it.
struct name_entry_t
{
    int fd = -1;
    std::string fileName; // in the name directory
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

constexpr char RUNTIME_BASE[] = "/run/user";
constexpr char FALLBACK_BASE[] = "/tmp";

// Guards the places below and lastComplaint.
std::mutex& DirectoryMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::string& DirectoryOverride()
{
    static auto* directory = new std::string;
    return *directory;
}
std::string& RuntimeBase()
{
    static auto* base = new std::string(RUNTIME_BASE);
    return *base;
}
std::string& FallbackBase()
{
    static auto* base = new std::string(FALLBACK_BASE);
    return *base;
}
std::string& LastComplaint()
{
    static auto* complaint = new std::string;
    return *complaint;
}

#ifdef _WIN32
// The Windows build of this layer carries the in-process host alone, whose device numbers
// mean nothing to another process: its names live in this process (the table above).
DWORD HoldName(const std::string& /*name*/, name_entry_t& /*entry*/, bool& created)
{
    created = true;
    return ERROR_SUCCESS;
}

void ReleaseName(name_entry_t& /*entry*/) {}
#else
// The user's own runtime directory, as the login manager makes it (owned by the user, mode
// 0700, below a directory only root may write), or empty where there is none such. Worked out
// from the user id alone, not from XDG_RUNTIME_DIR.
std::string PrivateRuntimeDirectoryLocked()
{
    const std::string directory = RuntimeBase() + "/" + std::to_string(getuid());
    struct stat info = {};
    if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return std::string();
    return directory;
}

// One place per user, whatever the environment: two processes of one user with different
// variables (or a stale XDG_RUNTIME_DIR) must still meet each other's names. The user's runtime
// directory, where no other user can make anything; the shared /tmp, where another user could
// make the directory first and so block every name, only where there is no runtime directory
// (containers, sessions without a login manager).
std::string NameDirectoryPath()
{
    std::lock_guard<std::mutex> lock(DirectoryMutex());
    if (!DirectoryOverride().empty())
        return DirectoryOverride();
    const std::string runtime = PrivateRuntimeDirectoryLocked();
    if (!runtime.empty())
        return runtime + "/lx40-config-mutex";
    return FallbackBase() + "/lx40-config-mutex-" + std::to_string(getuid());
}

// Says once why names cannot be made: a refused directory must not pass for "claimed".
void Complain(const std::string& message)
{
    std::lock_guard<std::mutex> lock(DirectoryMutex());
    if (LastComplaint() == message)
        return;
    LastComplaint() = message;
    std::fprintf(stderr, "lx40: named mutexes are not available: %s\n", message.c_str());
}

// Opens the user's directory for the names, made private (0700) when missing. Refused unless
// it is a real directory (not a link) owned by the user that nobody else may enter: /tmp is
// shared, and a directory someone else made there could read or squat every name. The names
// are then reached through the descriptor, so the directory cannot be swapped meanwhile.
int OpenNameDirectory()
{
    const std::string directory = NameDirectoryPath();
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        Complain("cannot create " + directory + ": " + std::strerror(errno));
        return -1;
    }
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat info = {};
        const bool link = lstat(directory.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        Complain(directory + (link ? " is a symbolic link" : " is not a directory we can open") +
                 "; remove it");
        return -1;
    }
    struct stat info = {};
    std::string problem;
    char text[64];
    if (fstat(fd, &info) != 0) {
        problem = std::string("cannot be examined: ") + std::strerror(errno);
    } else if (info.st_uid != getuid()) {
        std::snprintf(text, sizeof(text), " is owned by uid %u, not by uid %u",
                      static_cast<unsigned>(info.st_uid), static_cast<unsigned>(getuid()));
        problem = std::string(text) + "; only its owner or root can remove it";
    } else if ((info.st_mode & 077) != 0) {
        std::snprintf(text, sizeof(text), " is open to other users (mode %04o); it must be 0700",
                      static_cast<unsigned>(info.st_mode & 07777));
        problem = text;
    }
    if (!problem.empty()) {
        close(fd);
        Complain(directory + problem);
        return -1;
    }
    return fd;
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

int OpenPrivateFile(int directoryFd, const std::string& fileName)
{
    return openat(directoryFd, fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
int LockGuard(int directoryFd)
{
    int fd = OpenPrivateFile(directoryFd, ".guard");
    if (fd >= 0 && Flock(fd, LOCK_EX) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// With the table mutex held: takes this process's hold on the name.
DWORD HoldName(const std::string& name, name_entry_t& entry, bool& created)
{
    const int directoryFd = OpenNameDirectory();
    if (directoryFd < 0)
        return ERROR_ACCESS_DENIED;
    const int guard = LockGuard(directoryFd);
    if (guard < 0) {
        close(directoryFd);
        return ERROR_ACCESS_DENIED;
    }
    entry.fileName = FileNameFor(name);
    entry.fd = OpenPrivateFile(directoryFd, entry.fileName);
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
    close(directoryFd);
    return error;
}

// With the table mutex held: drops this process's hold; the last holder removes the file.
void ReleaseName(name_entry_t& entry)
{
    const int directoryFd = OpenNameDirectory();
    const int guard = directoryFd >= 0 ? LockGuard(directoryFd) : -1;
    if (guard >= 0 && Flock(entry.fd, LOCK_EX | LOCK_NB) == 0)
        unlinkat(directoryFd, entry.fileName.c_str(), 0);
    close(entry.fd);
    if (guard >= 0)
        close(guard);
    if (directoryFd >= 0)
        close(directoryFd);
}
#endif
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

void CMutexObject::SetNameDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(DirectoryMutex());
    DirectoryOverride() = directory;
    LastComplaint().clear();
}

void CMutexObject::SetNamePlaces(const std::string& runtimeBase, const std::string& fallbackBase)
{
    std::lock_guard<std::mutex> lock(DirectoryMutex());
    RuntimeBase() = runtimeBase.empty() ? RUNTIME_BASE : runtimeBase;
    FallbackBase() = fallbackBase.empty() ? FALLBACK_BASE : fallbackBase;
    LastComplaint().clear();
}
