// SPDX-License-Identifier: GPL-3.0-or-later
/* The smallest hidapi program that does what `lx40ctl get NAME` does for a name whose index it
 * knows: finds the LX-40, asks for its identity, asks for the one parameter's descriptor (which
 * carries its current value) and prints the value. The yardstick of lx40ctl's own get. */
#include <hidapi.h>
#include <stdio.h>
#include <stdlib.h>

enum
{
    REPORT_BYTES = 65,
    READ_TIMEOUT_MS = 1000
};

/* One request (report ID 0, command, argument, no data) and its reply, which this unnumbered
 * device gives without the report ID: command, status, data length, data. Events between are
 * skipped. The reply's length, or -1. */
static int Exchange(hid_device* device, unsigned char command, unsigned char argument,
                    unsigned char* reply, size_t size)
{
    unsigned char request[REPORT_BYTES] = {0, command, argument, 0};
    if (hid_write(device, request, sizeof request) != (int)sizeof request)
        return -1;
    for (;;) {
        const int length = hid_read_timeout(device, reply, size, READ_TIMEOUT_MS);
        if (length <= 0)
            return -1;
        if (reply[0] == command)
            return length;
    }
}

int main(int argc, char** argv)
{
    const int index = argc > 1 ? atoi(argv[1]) : 6;
    unsigned char reply[REPORT_BYTES];
    int status = 1;
    if (hid_init() != 0)
        return 1;
    hid_device* device = hid_open(0x3E71, 0x0011, NULL);
    if (device == NULL) {
        fprintf(stderr, "no LX-40 found\n");
        hid_exit();
        return 3;
    }
    if (Exchange(device, 0x00, 0, reply, sizeof reply) >= 3 && reply[1] == 1 && reply[2] == 16 &&
        Exchange(device, 0x04, (unsigned char)index, reply, sizeof reply) >= 13 && reply[1] == 1 &&
        reply[2] >= 10) {
        printf("%u\n", (unsigned)(reply[3] | reply[4] << 8));
        status = 0;
    }
    hid_close(device);
    hid_exit();
    return status;
}
