// SPDX-License-Identifier: GPL-3.0-or-later
// One attached virtual HID interface and the state of the handles open on it.
#pragma once

#include "platform/virtual/CVirtualHost.h"

#include <deque>
#include <mutex>
#include <vector>

class CVirtualInterface : public CVirtualHidInterface
{
public:
    // The state of one open handle, owned by its CVirtualFile and guarded by the interface's
    // mutex.
    struct file_state_t
    {
        DWORD access = 0;
        ULONG capacity = VIRTUAL_DEFAULT_INPUT_BUFFERS;
        std::deque<std::vector<BYTE>> queue; // input reports not yet read
        std::deque<std::shared_ptr<CHostIo>> reads;
        std::deque<std::shared_ptr<CHostIo>> writes; // held back by the writePending fault
    };

    CVirtualInterface(const virtual_interface_config_t& config, DEVINST node);
    ~CVirtualInterface() override;

    // CVirtualHidInterface
    const virtual_interface_config_t& Config() const override { return config; }
    DEVINST Node() const override { return node; }
    virtual_faults_t& Faults() override { return faults; }
    void PushInput(const std::vector<BYTE>& report) override;
    void SetOutputHandler(OutputHandler handler) override;
    void SetFeatureHandlers(FeatureGetHandler get, FeatureSetHandler set) override;
    std::uint64_t ReadsIssued() const override { return readsIssued; }
    std::uint64_t WritesIssued() const override { return writesIssued; }
    int OpenFileCount() const override;
    ULONG LastNumInputBuffers() const override { return lastNumInputBuffers; }

    // For the host: the device has gone.
    void MarkGone();
    bool IsGone() const;

    // For the files.
    void AddFile(file_state_t* file);
    void RemoveFile(file_state_t* file);
    DWORD SubmitRead(file_state_t& file, const std::shared_ptr<CHostIo>& io);
    DWORD SubmitWrite(file_state_t& file, const std::shared_ptr<CHostIo>& io);
    void CancelAll(file_state_t& file);
    void Cancel(file_state_t& file, const void* issuer);
    DWORD GetAttributes(HIDD_ATTRIBUTES& attributes) const;
    DWORD GetCaps(HIDP_CAPS& caps) const;
    DWORD GetString(host_string_t which, ULONG index, std::u16string& text) const;
    DWORD GetFeature(BYTE* buffer, DWORD length);
    DWORD SetFeature(const BYTE* buffer, DWORD length);
    DWORD SetNumInputBuffers(file_state_t& file, ULONG count);
    DWORD GetNumInputBuffers(file_state_t& file, ULONG& count) const;

private:
    // With mutex held: the report as a read of this interface delivers it.
    std::vector<BYTE> Shaped(const std::vector<BYTE>& report) const;
    static bool Deliver(const std::shared_ptr<CHostIo>& io, const std::vector<BYTE>& report);
    static void EndAll(file_state_t& file, DWORD error);
    // Ends the transfers of one issuer, with mutex held.
    static void EndIssued(std::deque<std::shared_ptr<CHostIo>>& transfers, const void* issuer);

    const virtual_interface_config_t config;
    const DEVINST node;
    virtual_faults_t faults;
    std::atomic<std::uint64_t> readsIssued{0};
    std::atomic<std::uint64_t> writesIssued{0};
    std::atomic<ULONG> lastNumInputBuffers{0};

    // Guards gone and the open files with their queues and pending transfers. Transfers are
    // completed with it held, so a cancel that takes it never races a delivery.
    mutable std::mutex mutex;
    bool gone = false;
    std::vector<file_state_t*> files;

    // Held while a handler runs and while one is replaced; recursive, so that a handler may
    // replace handlers. Guards the three handlers.
    std::recursive_mutex handlerMutex;
    OutputHandler outputHandler;
    FeatureGetHandler featureGetHandler;
    FeatureSetHandler featureSetHandler;
};
