#pragma once
// The recorder file the quality benchmarks open: `rows` timed rows at 1 s from
// 2026-05-01 08:00:00, M-VALUE and M-VAL[um] varying in fixed patterns.

#include "recorder/RecorderFormat.h"

#include <QDateTime>
#include <QFile>
#include <QString>

namespace kvox::bench {

inline bool writeRecording(const QString& path, int rows)
{
    recorder::HeaderValues h;
    h.start = QDateTime(QDate(2026, 5, 1), QTime(8, 0, 0));
    h.samples = static_cast<uint16_t>(rows); // the header counts up to 65535 rows
    QByteArray bytes = recorder::datHeader(h);
    measure::MeasurementValues v;
    for (int i = 0; i < rows; ++i) {
        v.MValue = static_cast<uint16_t>(500 + i % 23);
        v.MValUm = 4000 + (i * 7919) % 200;
        bytes += recorder::datRow(recorder::timeText(h.start.addSecs(i)), v);
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace kvox::bench
