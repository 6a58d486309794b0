// SPDX-License-Identifier: GPL-3.0-or-later
// The pages of lx40ctl report: one page per evening, A4 landscape, drawn with QPainter. Above,
// the evening, the display, the rule, the weighting, the offset and the time zone; in the middle
// a plot of the evening (the 1 s levels, the periods' levels as steps coloured by their
// verdict, the rolling level where the rule has one, the limit and the tiers as lines, the gaps
// and the time on another filter shaded, the time of day along the bottom); below, the table of
// periods and the notes. Drawn in tenths of a millimetre of the page, the same on a PDF page and
// in a picture. Needs a QGuiApplication (its fonts), not a display server.
#pragma once

#include "ctl/CCtlProgram.h"
#include "ctl/CCtlReport.h"

#include <QByteArray>

class QPainter;

class CCtlReportChart
{
public:
    // The page in the units it is drawn in: tenths of a millimetre of A4 landscape.
    static constexpr int PAGE_WIDTH = 2970;
    static constexpr int PAGE_HEIGHT = 2100;
    static constexpr int PNG_DOTS_PER_INCH = 150;

    // Every evening a page of one PDF document.
    static QByteArray Pdf(const ctl_report_t& report);
    // One evening as a PNG picture of the page.
    static QByteArray Png(const ctl_report_t& report, size_t evening);
    // Draws one evening on a painter whose window is the page.
    static void Paint(QPainter& painter, const ctl_report_t& report, size_t evening);
    // For CCtlProgram::SetPageDrawer.
    static ctl_page_drawer_t Drawer() { return {&Pdf, &Png}; }
};
