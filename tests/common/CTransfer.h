// SPDX-License-Identifier: GPL-3.0-or-later
// One transfer handed to a device host's file (CHostFile): its buffer, its record for the host,
// and what became of it. Completions may come from any thread; the test thread reads them or
// waits for the first.
#pragma once

#include "platform/CDeviceHost.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class CTransfer
{
public:
    // Long enough for a real kernel in an emulated machine; only a failing test waits it out.
    static constexpr int WAIT_MS = 20000;

    // A buffer of length bytes filled with fill, so that what a read leaves alone shows.
    explicit CTransfer(std::size_t length, BYTE fill = 0xAA, const void* issuer = nullptr)
        : buffer(length, fill)
    {
        std::shared_ptr<record_t> record = state;
        io = std::make_shared<CHostIo>(
            buffer.data(), DWORD(buffer.size()),
            [record](DWORD error, DWORD bytes) { record->Complete(error, bytes); }, issuer);
    }
    // A write of these bytes.
    explicit CTransfer(const std::vector<BYTE>& data) : CTransfer(data.size()) { buffer = data; }

    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    const std::shared_ptr<CHostIo>& Io() const { return io; }

    // Submits it as a read or a write; the result at issue (ERROR_IO_PENDING when accepted).
    // One that completes at issue counts as completed, with the bytes it moved.
    DWORD Submit(CHostFile& file, bool write)
    {
        DWORD bytes = 0;
        const DWORD result = write ? file.SubmitWrite(io, &bytes) : file.SubmitRead(io, &bytes);
        if (result == ERROR_SUCCESS) {
            state->Complete(ERROR_SUCCESS, bytes);
        }
        return result;
    }

    // Waits for the first completion; false when none came in time.
    bool Wait(DWORD& error, int timeoutMs = WAIT_MS) const
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!state->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return state->completions > 0; })) {
            return false;
        }
        error = state->error;
        return true;
    }

    int Completions() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->completions;
    }
    DWORD Error() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->error;
    }
    DWORD Bytes() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->bytes;
    }
    // The bytes a read brought.
    std::vector<BYTE> Received() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return std::vector<BYTE>(buffer.begin(), buffer.begin() + state->bytes);
    }

    // The host's record points into it: never resized once the transfer is made.
    std::vector<BYTE> buffer;

private:
    // Shared with the completion, which may outlive the transfer (a host that completes a
    // cancelled transfer late).
    struct record_t
    {
        void Complete(DWORD transferError, DWORD transferred)
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++completions;
            error = transferError;
            bytes = transferred;
            wake.notify_all();
        }

        std::mutex mutex; // guards the fields below
        std::condition_variable wake;
        int completions = 0;
        DWORD error = 0xFFFFFFFF; // nothing yet
        DWORD bytes = 0;
    };
    std::shared_ptr<record_t> state = std::make_shared<record_t>();
    std::shared_ptr<CHostIo> io;
};
