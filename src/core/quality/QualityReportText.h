#pragma once
// The text of a quality report, line by line, for the PDF the QUALITY page writes: the
// sensor's identity and serial number, the time range, the value and its limits, the
// figures (as the command line names them) and the violations. Numbers with a point
// whatever the locale; times in UTC.

#include "quality/QualityStatistics.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

namespace kvox::quality {

struct ReportHeader {
    QString sensor; ///< the model's name (the firmware text where the model is not known)
    int serialNumber = 0;
    QString valueName; ///< "M-VALUE [pixel]" or "M-VAL [um]"
};

/// The report's lines; at most `maxViolations` violations are listed (the count of the
/// rest follows).
QStringList reportLines(const ReportHeader& header, const QualityStatistics& q, std::size_t maxViolations = 40);

/// Where the charts go on one page of `page` size, top to bottom with `gap` between them:
/// each as wide as the page, unless together they would be taller than the page, then all
/// scaled down alike (aspect kept, left-aligned) so that the last one ends on the page.
/// Empty sizes get empty rectangles.
std::vector<QRect> chartPageLayout(const std::vector<QSize>& charts, QSize page, int gap);

} // namespace kvox::quality
