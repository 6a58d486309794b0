// SPDX-License-Identifier: GPL-3.0-or-later
// A Qt program that starts and ends: the cost of loading Qt Core and making the application
// object, which lx40ctl pays before it asks its first question and a C program does not.
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    return 0;
}
