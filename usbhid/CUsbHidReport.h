// SPDX-License-Identifier: GPL-3.0-or-later
// The byte buffer of one HID report: byte 0 is the report ID, the payload follows.
#pragma once

#include <QtGlobal>

#include <memory>

class CUsbHidReport
{
public:
    // Where the payload starts: byte 0 of the buffer is the report ID.
    static constexpr quint16 PAYLOAD_OFFSET = 1;

    CUsbHidReport();
    explicit CUsbHidReport(quint8 payloadLength);
    CUsbHidReport(const CUsbHidReport& source);
    virtual ~CUsbHidReport();

    CUsbHidReport& operator=(const CUsbHidReport& source);

    quint8 GetReportId() const;
    void SetReportId(quint8 id);

    int GetPayloadLength() const;
    void SetPayloadLength(quint8 length);

    // Valid for GetBufferSize() bytes; byte 0 is the report ID.
    quint8* GetBuffer();
    const quint8* GetBuffer() const;
    quint16 GetBufferSize() const;

    quint8* GetPayload();
    const quint8* GetPayload() const;

    // Payload byte i (buffer byte i + 1); i below the payload length is the caller's duty.
    quint8& operator[](quint8 i);
    const quint8& operator[](quint8 i) const;

    // Makes the buffer exactly size bytes: unchanged when it already has that size, else a
    // fresh all-zero buffer.
    void Allocate(quint16 size);

    // Copies the source's whole buffer to the start of this one, growing this one first when
    // it is smaller; a larger destination keeps its size and the bytes beyond the source.
    void CopyFrom(const CUsbHidReport& source);

private:
    // Reports of up to this many bytes (a full-speed HID report of 64 bytes and its ID, with
    // room to spare) live inside the object, so that sizing and copying the reports of a
    // request never allocates; larger ones get a block of their own.
    static constexpr quint16 INLINE_BYTES = 72;

    quint8* buffer = nullptr; // inlineBytes or heapBytes; never copied from another report
    quint16 bufferSize = 0;
    std::unique_ptr<quint8[]> heapBytes;
    quint8 inlineBytes[INLINE_BYTES];
};
