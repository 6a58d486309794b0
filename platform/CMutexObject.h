// SPDX-License-Identifier: GPL-3.0-or-later
// A mutex handle. Named mutexes exist once per user: every handle of one name in this
// process shares one entry, and the entry holds a shared lock on a file in a directory that
// only the user can reach (in the user's runtime directory, /run/user/<uid>, or where there is
// none in /tmp), so that other processes of the same user see the name and other users can
// neither see nor take it. The name disappears with its last handle in any process.
#pragma once

#include "platform/CHandleObject.h"
#include "platform/PlatformTypes.h"

#include <memory>
#include <string>

class CMutexObject : public CHandleObject
{
public:
    // An unnamed mutex.
    CMutexObject();
    ~CMutexObject() override;

    // A handle to the named mutex; created tells whether the name was new (in every process
    // of this user). Null and error set when the name cannot be made.
    static std::shared_ptr<CMutexObject> OpenNamed(const std::string& name, bool& created,
                                                   DWORD& error);
    // Where the names live instead of the user's one place; empty restores it (see
    // PlatformSetNamedObjectDirectory).
    static void SetNameDirectory(const std::string& directory);
    // Test hook: the folders in which the user's runtime directory (<runtimeBase>/<uid>) and
    // the fallback (<fallbackBase>/lx40-config-mutex-<uid>) are looked for; empty restores
    // /run/user and /tmp.
    static void SetNamePlaces(const std::string& runtimeBase, const std::string& fallbackBase);

private:
    explicit CMutexObject(const std::string& name);

    const std::string name; // empty for an unnamed mutex
};
