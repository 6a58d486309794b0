// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbhid/CUsbHidReport.h"

#include <cstring>

CUsbHidReport::CUsbHidReport()
{
    Allocate(PAYLOAD_OFFSET);
}

CUsbHidReport::CUsbHidReport(quint8 payloadLength)
{
    Allocate(static_cast<quint16>(payloadLength + PAYLOAD_OFFSET));
}

CUsbHidReport::CUsbHidReport(const CUsbHidReport& source) : CUsbHidReport()
{
    CopyFrom(source);
}

CUsbHidReport::~CUsbHidReport() = default;

CUsbHidReport& CUsbHidReport::operator=(const CUsbHidReport& source)
{
    CopyFrom(source);
    return *this;
}

quint8 CUsbHidReport::GetReportId() const
{
    return buffer[0];
}

void CUsbHidReport::SetReportId(quint8 id)
{
    buffer[0] = id;
}

int CUsbHidReport::GetPayloadLength() const
{
    return bufferSize - PAYLOAD_OFFSET;
}

void CUsbHidReport::SetPayloadLength(quint8 length)
{
    Allocate(static_cast<quint16>(length + PAYLOAD_OFFSET));
}

quint8* CUsbHidReport::GetBuffer()
{
    return buffer;
}

const quint8* CUsbHidReport::GetBuffer() const
{
    return buffer;
}

quint16 CUsbHidReport::GetBufferSize() const
{
    return bufferSize;
}

quint8* CUsbHidReport::GetPayload()
{
    return buffer + PAYLOAD_OFFSET;
}

const quint8* CUsbHidReport::GetPayload() const
{
    return buffer + PAYLOAD_OFFSET;
}

quint8& CUsbHidReport::operator[](quint8 i)
{
    return buffer[i + PAYLOAD_OFFSET];
}

const quint8& CUsbHidReport::operator[](quint8 i) const
{
    return buffer[i + PAYLOAD_OFFSET];
}

void CUsbHidReport::Allocate(quint16 size)
{
    // A report always has its report ID byte: a device without reports of some kind has a
    // length of 0 for it, and such a report still must not be read past its end.
    if (size < PAYLOAD_OFFSET)
        size = PAYLOAD_OFFSET;
    if (buffer && bufferSize == size)
        return;
    if (size <= INLINE_BYTES) {
        heapBytes.reset();
        buffer = inlineBytes;
        std::memset(buffer, 0, size);
    } else {
        heapBytes.reset(new quint8[size]());
        buffer = heapBytes.get();
    }
    bufferSize = size;
}

void CUsbHidReport::CopyFrom(const CUsbHidReport& source)
{
    if (&source == this)
        return;
    // Sizes are compared in full (not as 8-bit payload lengths), so that a source sized to a
    // device's report length of more than 256 bytes always fits.
    if (!buffer || bufferSize < source.bufferSize)
        Allocate(source.bufferSize);
    std::memcpy(buffer, source.buffer, source.bufferSize);
}
