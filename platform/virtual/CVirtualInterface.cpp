// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/virtual/CVirtualInterface.h"

#include <algorithm>
#include <chrono>
#include <thread>

// Plays the device side of one HID interface in memory. Reports pushed in go to each readable
// handle, either into a pending read or into that handle's queue, while accepted writes and
// feature requests go to replaceable handlers. One mutex guards the removal flag, the open handles
// and their transfers; a second, recursive one guards the handlers. Handlers run with only the
// second held and may take the first through PushInput, so code holding the first must not wait
// for the second. Once the interface is marked gone, new requests are refused.
CVirtualInterface::CVirtualInterface(const virtual_interface_config_t& config, DEVINST node)
    : config(config), node(node)
{}

CVirtualInterface::~CVirtualInterface() = default;

// Handles stay registered after MarkGone, so a removed interface still counts them until
// RemoveFile.
int CVirtualInterface::OpenFileCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(files.size());
}

// With inputReportLength 8, a 3-byte report gains five zero bytes and a 10-byte one loses its last
// two. An empty report stays empty instead of being padded.
std::vector<BYTE> CVirtualInterface::Shaped(const std::vector<BYTE>& report) const
{
    if (report.empty() || config.inputReportLength == 0)
        return report;
    std::vector<BYTE> shaped(report);
    shaped.resize(config.inputReportLength, 0);
    return shaped;
}

bool CVirtualInterface::Deliver(const std::shared_ptr<CHostIo>& io, const std::vector<BYTE>& report)
{
    // Written only while the transfer is still pending: one aborted elsewhere (its thread
    // ended) keeps its buffer untouched.
    return io->CompleteWithData(report.data(), static_cast<DWORD>(report.size()));
}

// Requires the interface's mutex to be held. Both lists are emptied by the swap before the first
// transfer completes, so no ended transfer remains in the handle's state.
void CVirtualInterface::EndAll(file_state_t& file, DWORD error)
{
    std::deque<std::shared_ptr<CHostIo>> reads;
    std::deque<std::shared_ptr<CHostIo>> writes;
    reads.swap(file.reads);
    writes.swap(file.writes);
    for (const std::shared_ptr<CHostIo>& io : reads)
        io->Complete(error, 0);
    for (const std::shared_ptr<CHostIo>& io : writes)
        io->Complete(error, 0);
}

void CVirtualInterface::PushInput(const std::vector<BYTE>& report)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (gone)
        return;
    const std::vector<BYTE> shaped = Shaped(report);
    // Every read handle gets its own copy, as the platform's HID driver gives each handle.
    for (file_state_t* file : files) {
        if (!(file->access & GENERIC_READ))
            continue;
        bool delivered = false;
        // A read that was already aborted refuses the data and is dropped, and the same report is
        // offered to the next one, so an aborted read costs no input.
        while (!delivered && !file->reads.empty()) {
            std::shared_ptr<CHostIo> io = std::move(file->reads.front());
            file->reads.pop_front();
            delivered = Deliver(io, shaped);
        }
        if (delivered)
            continue;
        // Reached only when no pending read is left. As SubmitRead parks a read only when the
        // queue is empty, a handle never has both waiting reports and waiting reads.
        file->queue.push_back(shaped);
        while (file->queue.size() > file->capacity)
            file->queue.pop_front();
    }
}

void CVirtualInterface::SetOutputHandler(OutputHandler handler)
{
    // The recursive lock makes another thread wait for a running handler, yet lets a handler
    // replace itself from its own call.
    std::lock_guard<std::recursive_mutex> lock(handlerMutex);
    outputHandler = std::move(handler);
}

void CVirtualInterface::SetFeatureHandlers(FeatureGetHandler get, FeatureSetHandler set)
{
    std::lock_guard<std::recursive_mutex> lock(handlerMutex);
    featureGetHandler = std::move(get);
    featureSetHandler = std::move(set);
}

void CVirtualInterface::MarkGone()
{
    std::lock_guard<std::mutex> lock(mutex);
    gone = true;
    for (file_state_t* file : files) {
        // Pending transfers end in the same locked step that sets the flag, so no transfer can
        // slip in between and stay pending. Unread reports are discarded too.
        EndAll(*file, ERROR_DEVICE_NOT_CONNECTED);
        file->queue.clear();
    }
}

bool CVirtualInterface::IsGone() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return gone;
}

void CVirtualInterface::AddFile(file_state_t* file)
{
    std::lock_guard<std::mutex> lock(mutex);
    files.push_back(file);
}

void CVirtualInterface::RemoveFile(file_state_t* file)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Transfers must end before the pointer is erased, since MarkGone and PushInput reach a handle
    // only through this list. After MarkGone there is nothing left to end.
    EndAll(*file, ERROR_OPERATION_ABORTED);
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
}

DWORD CVirtualInterface::SubmitRead(file_state_t& file, const std::shared_ptr<CHostIo>& io)
{
    // Counted ahead of the checks, so refused reads are included.
    ++readsIssued;
    std::lock_guard<std::mutex> lock(mutex);
    // A gone device refuses the read at issue; it never completes one with an error at once.
    if (gone || faults.notConnected)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (faults.readRefused)
        return ERROR_GEN_FAILURE;
    if (!(file.access & GENERIC_READ))
        return ERROR_ACCESS_DENIED;
    // A larger buffer is accepted: with a report length of 64, 63 bytes are refused but 65 pass.
    if (io->length < config.inputReportLength)
        return ERROR_INVALID_USER_BUFFER;
    if (!file.queue.empty()) {
        // The oldest report leaves the queue only if the transfer took it; otherwise it stays for
        // the next read.
        if (Deliver(io, file.queue.front()))
            file.queue.pop_front();
    } else {
        file.reads.push_back(io);
    }
    // Returned even when the read was completed above; the outcome is carried by the transfer
    // itself.
    return ERROR_IO_PENDING;
}

DWORD CVirtualInterface::SubmitWrite(file_state_t& file, const std::shared_ptr<CHostIo>& io)
{
    ++writesIssued;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (gone)
            return ERROR_DEVICE_NOT_CONNECTED;
        if (!(file.access & GENERIC_WRITE))
            return ERROR_ACCESS_DENIED;
        // The driver takes exactly one output report of the device's length.
        if (config.outputReportLength == 0 || io->length != config.outputReportLength)
            return ERROR_INVALID_USER_BUFFER;
        // Tested before writePending, so a write is refused when both faults are set.
        if (faults.writeRefused)
            return ERROR_GEN_FAILURE;
        if (faults.writePending) {
            // The output handler never sees a held write. Clearing the fault does not release it;
            // it ends by cancellation, closing or removal.
            file.writes.push_back(io);
            return ERROR_IO_PENDING;
        }
    }
    // The device sees the report on the writer's thread, with no lock of ours held but the
    // handler lock: it may answer at once with PushInput.
    const std::vector<BYTE> report(io->buffer, io->buffer + io->length);
    {
        std::lock_guard<std::recursive_mutex> lock(handlerMutex);
        // Runs a copy, because the handler may replace outputHandler and would otherwise destroy
        // the function being executed.
        OutputHandler handler = outputHandler;
        if (handler)
            handler(report);
    }
    // Without a handler the write still succeeds in full.
    io->Complete(ERROR_SUCCESS, io->length);
    return ERROR_IO_PENDING;
}

void CVirtualInterface::CancelAll(file_state_t& file)
{
    std::lock_guard<std::mutex> lock(mutex);
    EndAll(file, ERROR_OPERATION_ABORTED);
}

void CVirtualInterface::EndIssued(std::deque<std::shared_ptr<CHostIo>>& transfers,
                                  const void* issuer)
{
    // Transfers of other issuers keep their order: from issuers A, B, A, cancelling A leaves B.
    std::deque<std::shared_ptr<CHostIo>> kept;
    for (std::shared_ptr<CHostIo>& io : transfers) {
        if (io->issuer == issuer)
            io->Complete(ERROR_OPERATION_ABORTED, 0);
        else
            kept.push_back(std::move(io));
    }
    transfers.swap(kept);
}

void CVirtualInterface::Cancel(file_state_t& file, const void* issuer)
{
    std::lock_guard<std::mutex> lock(mutex);
    EndIssued(file.reads, issuer);
    EndIssued(file.writes, issuer);
}

DWORD CVirtualInterface::GetAttributes(HIDD_ATTRIBUTES& attributes) const
{
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    attributes.Size = sizeof(HIDD_ATTRIBUTES);
    attributes.VendorID = config.vendorId;
    attributes.ProductID = config.productId;
    attributes.VersionNumber = config.versionNumber;
    return ERROR_SUCCESS;
}

DWORD CVirtualInterface::GetCaps(HIDP_CAPS& caps) const
{
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    // Clears the fields that the configuration does not cover, so they read as zero.
    caps = HIDP_CAPS{};
    caps.Usage = config.usage;
    caps.UsagePage = config.usagePage;
    caps.InputReportByteLength = config.inputReportLength;
    caps.OutputReportByteLength = config.outputReportLength;
    caps.FeatureReportByteLength = config.featureReportLength;
    return ERROR_SUCCESS;
}

DWORD CVirtualInterface::GetString(host_string_t which, ULONG index, std::u16string& text) const
{
    // A slow device: the delay is spent without any lock held.
    const DWORD delay = faults.stringDelayMs;
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Checked after the delay, so a removal during the wait is reported.
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    switch (which) {
    case HOST_STRING_MANUFACTURER:
        text = config.manufacturer;
        break;
    case HOST_STRING_PRODUCT:
        text = config.product;
        break;
    case HOST_STRING_SERIAL_NUMBER:
        text = config.serialNumber;
        break;
    case HOST_STRING_INDEXED: {
        auto it = config.indexedStrings.find(index);
        text = it != config.indexedStrings.end() ? it->second : std::u16string();
        break;
    }
    }
    // An empty string stands for one the device does not have: the request fails.
    return text.empty() ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
}

DWORD CVirtualInterface::GetFeature(BYTE* buffer, DWORD length)
{
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    if (config.featureReportLength == 0)
        return ERROR_INVALID_FUNCTION;
    if (length < config.featureReportLength)
        return ERROR_INVALID_USER_BUFFER;
    if (faults.featureRefused)
        return ERROR_GEN_FAILURE;
    std::vector<BYTE> report(config.featureReportLength, 0);
    // The checks above guarantee at least one byte in both buffers. The handler finds the
    // requested ID here.
    report[0] = buffer[0];
    {
        std::lock_guard<std::recursive_mutex> lock(handlerMutex);
        FeatureGetHandler handler = featureGetHandler;
        if (!handler || !handler(report))
            return ERROR_GEN_FAILURE;
    }
    // The handler may have resized the report; restoring the length keeps the copy within the
    // caller's buffer. Bytes beyond that length are left untouched.
    report.resize(config.featureReportLength, 0);
    std::copy(report.begin(), report.end(), buffer);
    return ERROR_SUCCESS;
}

DWORD CVirtualInterface::SetFeature(const BYTE* buffer, DWORD length)
{
    if (IsGone())
        return ERROR_DEVICE_NOT_CONNECTED;
    if (config.featureReportLength == 0)
        return ERROR_INVALID_FUNCTION;
    if (length < config.featureReportLength)
        return ERROR_INVALID_USER_BUFFER;
    if (faults.featureRefused)
        return ERROR_GEN_FAILURE;
    // Only featureReportLength bytes reach the handler; any excess in the caller's buffer is
    // ignored.
    const std::vector<BYTE> report(buffer, buffer + config.featureReportLength);
    std::lock_guard<std::recursive_mutex> lock(handlerMutex);
    FeatureSetHandler handler = featureSetHandler;
    if (!handler || !handler(report))
        return ERROR_GEN_FAILURE;
    return ERROR_SUCCESS;
}

DWORD CVirtualInterface::SetNumInputBuffers(file_state_t& file, ULONG count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (count < VIRTUAL_MIN_INPUT_BUFFERS || count > VIRTUAL_MAX_INPUT_BUFFERS ||
        count > faults.maxInputBuffers)
        return ERROR_INVALID_PARAMETER;
    file.capacity = count;
    // Shrinking drops the oldest reports: with five queued, a new size of 2 keeps the last two. A
    // refused size changes nothing.
    while (file.queue.size() > file.capacity)
        file.queue.pop_front();
    lastNumInputBuffers = count;
    return ERROR_SUCCESS;
}

DWORD CVirtualInterface::GetNumInputBuffers(file_state_t& file, ULONG& count) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    count = file.capacity;
    return ERROR_SUCCESS;
}
