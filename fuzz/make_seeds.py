#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpora in corpus/<target>/: a few well-formed inputs per target, so that
each fuzzer starts from the shapes the display and the host really send. Run it again after a
change of an input format; the fuzzers themselves never write here."""

import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = 65  # report ID + 64 bytes


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def report(command, status, data, length=None, size=REPORT):
    body = [0, command, status, len(data) if length is None else length] + list(data)
    return (body + [0] * size)[:size]


# fuzz_report_sorting: control byte, 16-bit size, bytes; control bit 0 = take a reply.
def sorting_step(rep):
    return [0] + list(struct.pack("<H", len(rep))) + rep


events = [0x34, 0x52, 0x83, 0x35, 0x10, 0x02, 0x01, 0, 0]
write("fuzz_report_sorting", "events", sorting_step(report(0xE0, 0, events)))
write("fuzz_report_sorting", "events_overlong",
      sorting_step(report(0xE0, 0, events + [0x36, 1], length=255)))
write("fuzz_report_sorting", "debug", sorting_step(report(0xEF, 0, [1, 2, 3, 4])))
write("fuzz_report_sorting", "reply_then_take",
      sorting_step(report(0x04, 1, [0x10, 0, 1])) + [1] + [1])
write("fuzz_report_sorting", "short_reports",
      sorting_step([0]) + sorting_step([0, 0xE0, 0]) + sorting_step([0, 0xE0, 0, 3]))
write("fuzz_report_sorting", "long_report", sorting_step(report(0x05, 1, [7, 0], size=513)))


# Handler rig answers: control byte, [command], [status], [length], run of data.
def answer(data, command=None, status=None, length=None):
    control = (1 if command is not None else 0) | (2 if status is not None else 0) | \
              (4 if length is not None else 0)
    out = [control]
    for field in (command, status, length):
        if field is not None:
            out.append(field)
    return out + [len(data)] + list(data)


TABLE = [("Dummy", 1, 0xAA), ("Filter", 1, 1), ("MicCorrection", 4, 0xFFB0),
         ("Threshold", 3, 950), ("BarResponse", 1, 4), ("AutoLight", 0, 1),
         ("IllumNumbers", 1, 8), ("IllumBar", 1, 8), ("Limiter", 0, 0),
         ("SanctionTime", 1, 15), ("SanctionReset", 1, 30), ("SplReduction", 0, 1)]


def descriptor(name, type_code, value, terminate=True):
    extra = [0, 0, 0xFF, 0, 0, 0, 0]
    text = list(name.encode("latin-1")) + ([0] if terminate else [])
    return list(struct.pack("<H", value)) + [type_code] + extra + text


table = []
for name, type_code, value in TABLE:
    table += answer(descriptor(name, type_code, value))
table += answer([])  # the end of the table


# The targets without a pipe take the report lengths first; the threaded ones have the rig's.
def lengths(input_length, output_length=None):
    out = list(struct.pack("<H", input_length - 1))
    return out + ([output_length - 1] if output_length is not None else [])


PARAMETER_SEEDS = {
    "standard_table":
        [2] + list(struct.pack("<H", 0xFF88)) + table + answer([0x88, 0xFF]) + answer([]),
    "short_length_byte":
        [3] + list(struct.pack("<H", 1000)) + table + answer([0xB6, 0x03], length=0) + answer([]),
    "odd_descriptors":
        [0, 0xAA, 0] + answer(descriptor("", 1, 2)[:9]) +
        answer(descriptor("NoEnd", 5, 3, terminate=False)) +
        answer(descriptor("Long", 3, 4), length=200) + answer([]) + answer([1], status=0),
    "refused_and_wrong_echo":
        [1, 0, 0] + answer(descriptor("A", 1, 0)) + answer([], command=0x84) +
        answer([1, 2], command=0xE0, length=3),
}
for seed, data in PARAMETER_SEEDS.items():
    write("fuzz_parameter_table_threaded", seed, data)
    write("fuzz_parameter_table", seed, lengths(REPORT, REPORT) + data)
write("fuzz_parameter_table", "small_reports", lengths(14, 5) + PARAMETER_SEEDS["standard_table"])
write("fuzz_parameter_table", "large_reports",
      lengths(300, 256) + PARAMETER_SEEDS["odd_descriptors"])

identity = [0, 23, 12, 0, 42, 0, 4, 17 + 44, 0, 0, 0, 0, 0, 0, 0, 0]
IDENTITY_SEEDS = {
    "healthy": answer(identity),
    "other_format": answer([1] + identity[1:]),
    "seventeen_bytes": answer(identity + [0]) + answer(identity),
    "refused_then_short":
        answer([], status=0) + answer(identity[:15]) + answer(identity, length=16),
}
for seed, data in IDENTITY_SEEDS.items():
    write("fuzz_system_info_threaded", seed, data)
    write("fuzz_system_info", seed, lengths(REPORT) + data)
write("fuzz_system_info", "report_too_short_for_record", lengths(19) + IDENTITY_SEEDS["healthy"])


# fuzz_sim_request: input length - 1, output length - 1, switches, block delta, then per
# report a clock step and a run.
def requests(*reports, lengths=(REPORT, REPORT), switches=0, delta=0):
    out = [lengths[0] - 1, lengths[1] - 1, switches, delta & 0xFF]
    for rep in reports:
        out += [20, len(rep)] + list(rep)
    return out


def request(command, argument, data, size=REPORT, length=None):
    body = [0, command, argument, len(data) if length is None else length] + list(data)
    return (body + [0] * size)[:size]


all_commands = [request(0x00, 0, []), request(0x04, 0, []), request(0x04, 11, []),
                request(0x04, 12, []), request(0x05, 2, []), request(0x06, 2, [0x88, 0xFF]),
                request(0x06, 1, [2]), request(0x1F, 0, [1, 2, 3]),
                request(0xB6, 0, [0x30, 0x34, 0x58, 0x4C, 1]), request(0x30, 0, [5]),
                request(0xB4, 0, [1, 2, 3])]
write("fuzz_sim_request", "command_set", requests(*all_commands))
write("fuzz_sim_request", "faults", requests(*all_commands, switches=0x7E, delta=-2))
write("fuzz_sim_request", "small_reports",
      requests(request(0x04, 0, []), request(0x00, 0, [], size=8), [0, 4], lengths=(9, 9)))
write("fuzz_sim_request", "overruns",
      requests(request(0x06, 2, [1], length=200), request(0xE0, 0, []), [1, 0, 0, 0]))

# fuzz_device_strings: four texts (manufacturer, product string, string 2, serial number), each
# a count of UTF-16 units and the units.
def texts(*strings):
    out = []
    for text in strings:
        units = text.encode("utf-16-le", "surrogatepass")
        out += [len(units) // 2] + list(units)
    return out


write("fuzz_device_strings", "lumora", texts("Lumora\u00ae", "LX-40", "LX-40", "000123"))
write("fuzz_device_strings", "beyond_latin1",
      texts("\u0141\u00f3d\u017a", "\u6e2c\u5b9a", "\u6e2c\u5b9a", "\U0001F50A"))
write("fuzz_device_strings", "long_cjk", texts("\u6e2c" * 200, "x", "y", "z"))
write("fuzz_device_strings", "leading_feff", texts("\ufeff\ufeffLX-40", "\ufeff", "x", "\ud800"))

# fuzz_report_descriptor: the golden descriptors of the Linux host's tests.
cases = os.path.join(HERE, "..", "tests", "linux", "data", "hid-descriptors", "cases.json")
if os.path.exists(cases):
    with open(cases) as f:
        for case in json.load(f)[:12]:
            write("fuzz_report_descriptor", case["name"], bytes.fromhex(case["descriptor_hex"]))
# The display's own descriptor: vendor page, 64-byte input and output reports, no report IDs.
write("fuzz_report_descriptor", "lx40",
      [0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
       0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0])
