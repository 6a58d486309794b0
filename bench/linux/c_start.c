// SPDX-License-Identifier: GPL-3.0-or-later
/* A C program that starts and ends: what any program pays for its process, its loader and
 * (under umockdev) the preload library, before it does anything. The floor beneath both the
 * hidapi program and the Qt program that only starts. */
int main(void)
{
    return 0;
}
