// SPDX-License-Identifier: GPL-3.0-or-later
// Base of every object that a platform handle stands for. The handle table holds one
// reference; a service call that works on the object holds another for its duration, so
// closing a handle on one thread never frees an object another thread is using.
#pragma once

enum handle_kind_t
{
    HANDLE_KIND_EVENT,
    HANDLE_KIND_MUTEX,
    HANDLE_KIND_FILE,
    HANDLE_KIND_INTERFACE_SET,
    HANDLE_KIND_NOTIFICATION
};

class CHandleObject
{
public:
    explicit CHandleObject(handle_kind_t kind) : kind(kind) {}
    virtual ~CHandleObject() = default;
    CHandleObject(const CHandleObject&) = delete;
    CHandleObject& operator=(const CHandleObject&) = delete;

    handle_kind_t Kind() const { return kind; }
    // Called once when the handle is closed, before the table drops its reference.
    virtual void OnClose() {}

private:
    const handle_kind_t kind;
};
