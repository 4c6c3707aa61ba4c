#pragma once
// The text of a quality report, line by line, for the PDF the QUALITY page writes: the
// sensor's identity and serial number, the time range, the value and its limits, the
// figures (as the command line names them) and the violations. Numbers with a point
// whatever the locale; times in UTC.

#include "quality/QualityStatistics.h"

#include <QString>
#include <QStringList>

namespace kvox::quality {

struct ReportHeader {
    QString sensor; ///< identification text
    int serialNumber = 0;
    QString valueName; ///< "M-VALUE [pixel]" or "M-VAL [um]"
};

/// The report's lines; at most `maxViolations` violations are listed (the count of the
/// rest follows).
QStringList reportLines(const ReportHeader& header, const QualityStatistics& q, std::size_t maxViolations = 40);

} // namespace kvox::quality
