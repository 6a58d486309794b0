// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a fuzzer's input as a stream of small decisions and byte runs. Running out of input is
// not an error: every read then yields zeros or an empty run, so each input is a valid case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFuzzInput
{
public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool Empty() const { return offset >= size; }
    std::size_t Remaining() const { return size - offset; }

    std::uint8_t Byte() { return offset < size ? data[offset++] : 0; }

    std::uint16_t Word()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }

    // Up to count bytes; fewer when the input ends.
    std::vector<std::uint8_t> Bytes(std::size_t count)
    {
        const std::size_t n = count < Remaining() ? count : Remaining();
        std::vector<std::uint8_t> run(data + offset, data + offset + n);
        offset += n;
        return run;
    }

    // A run whose length is the next byte.
    std::vector<std::uint8_t> Run() { return Bytes(Byte()); }

    // The rest of the input.
    std::vector<std::uint8_t> Rest() { return Bytes(Remaining()); }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;
};
