// A recorded file in the roll graph: the rows in view (zoom about a point, scroll, the ends of
// the file, an empty file), the points a graph of a given width draws (every row, or each
// run's smallest and largest value so that no peak is lost), and the file's times in the
// caption, the span text and the readout. Expected values are worked out by hand below.
#include "recorder/RecordingGraph.h"

#include "recorder/RecorderFormat.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kvox::recorder;

namespace {

RecordedFile parsed(const QByteArray& bytes)
{
    RecordingResult r = parseRecording(bytes);
    EXPECT_TRUE(r.recording) << r.error.toStdString();
    return r.recording ? *r.recording : RecordedFile{};
}

/// A recorder file starting 2026-05-01 08:00:00 with `interval` ("0.5", "0.0") and the
/// M-VAL[um] values given; rows carry whole seconds as the recorder writes them.
QByteArray datFile(const char* interval, const std::vector<int>& values)
{
    QByteArray text = QByteArray("Date:\t05-01-2026\r\nTime:\t08:00:00\r\nTime-Increment[s]:\t") + interval +
                      "\r\nNumber of Samples:\t" + QByteArray::number(qsizetype(values.size())) +
                      "\r\nOffset-Value [\xB5m]:\t0\r\nSlope-Value [\xB5m/pixel]:\t1.0\r\n"
                      "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += QByteArray("08:00:0") + QByteArray::number(qsizetype(i / 2 % 10)) + "\t500\t400\t624\t2\t" +
                QByteArray::number(values[i]) + "\r\n";
    return text;
}

} // namespace

// Spans: whole file, clamped into the file, zoom about a point that keeps its row, the
// fewest and the most rows, scrolling that stops at both ends; an empty file stays empty.
TEST(RecordingGraph, SpansZoomAndScrollInsideTheFile)
{
    struct Case {
        const char* name;
        RecordingSpan got;
        RecordingSpan expected;
    };
    const Case cases[] = {
        {"whole file", wholeRecording(1000), {0, 1000}},
        {"past the end moves back", clampSpan({995, 50}, 1000), {950, 50}},
        {"too few rows widen to 10", clampSpan({0, 3}, 1000), {0, 10}},
        {"short file: all of it", clampSpan({7, 0}, 5), {0, 5}},
        {"zoom in 2x about the middle", zoomSpan({0, 1000}, 1000, 2.0, 0.5), {250, 500}},
        {"zoom in 2x at the left edge", zoomSpan({0, 1000}, 1000, 2.0, 0.0), {0, 500}},
        {"zoom in 2x at the right edge", zoomSpan({0, 1000}, 1000, 2.0, 1.0), {500, 500}},
        // row 100 + 0.25 * 400 = 200 stays a quarter into the view: 175 + 0.25 * 100 = 200
        {"zoom in 4x keeps the row under the pointer", zoomSpan({100, 400}, 1000, 4.0, 0.25), {175, 100}},
        {"zoom out beyond the file: whole file", zoomSpan({250, 500}, 1000, 0.25, 0.5), {0, 1000}},
        // row 110 under the middle; 10 rows around it
        {"zoom in beyond 10 rows stops at 10", zoomSpan({100, 20}, 1000, 100.0, 0.5), {105, 10}},
        {"zoom out at the end stays inside", zoomSpan({900, 100}, 1000, 0.5, 1.0), {800, 200}},
        {"scroll back past the start", scrollSpan({100, 100}, 1000, -150), {0, 100}},
        {"scroll past the end", scrollSpan({100, 100}, 1000, 2000), {900, 100}},
        {"scroll forward", scrollSpan({100, 100}, 1000, 50), {150, 100}},
        {"empty file", wholeRecording(0), {0, 0}},
        {"empty file zoomed", zoomSpan({0, 0}, 0, 2.0, 0.5), {0, 0}},
        {"empty file scrolled", scrollSpan({0, 0}, 0, 10), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.first, c.expected.first);
        EXPECT_EQ(c.got.count, c.expected.count);
    }
}

// Up to twice the columns every row of the slice is drawn; the x axis runs over the slice's
// sample numbers (from 1) and the y axis over its values with 5 % room.
TEST(RecordingGraph, ASliceDrawnRowByRow)
{
    // 20 rows; rows 2 … 11 (the fewest in view: 10) over 5 columns: 10 <= 2 * 5.
    const std::vector<double> values{5, 3, 8, 1, 9, 2, 7, 4, 6, 0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    const RecordingPlot p = recordingPlot(values, {2, 10}, 5);
    EXPECT_FALSE(p.decimated);
    EXPECT_EQ(p.x, (std::vector<double>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(p.y, (std::vector<double>{8, 1, 9, 2, 7, 4, 6, 0, 3, 3}));
    EXPECT_DOUBLE_EQ(p.xAxis.min, 3.0);
    EXPECT_DOUBLE_EQ(p.xAxis.max, 12.0);
    EXPECT_DOUBLE_EQ(p.yAxis.min, -0.45); // 0 - 0.05 * 9
    EXPECT_DOUBLE_EQ(p.yAxis.max, 9.45);

    // A constant slice gets ±1 of room; a span past the end is moved back into the file.
    const std::vector<double> flat(20, 7.0);
    const RecordingPlot f = recordingPlot(flat, {15, 10}, 100);
    EXPECT_EQ(f.x.front(), 11.0);
    EXPECT_EQ(f.x.back(), 20.0);
    EXPECT_DOUBLE_EQ(f.yAxis.min, 6.0);
    EXPECT_DOUBLE_EQ(f.yAxis.max, 8.0);

    const RecordingPlot e = recordingPlot({}, {0, 0}, 100);
    EXPECT_TRUE(e.x.empty());
    EXPECT_TRUE(e.y.empty());
    EXPECT_DOUBLE_EQ(e.yAxis.min, 0.0);
    EXPECT_DOUBLE_EQ(e.yAxis.max, 1.0);
}

// More rows than twice the columns: each run gives its extremes in recorded order.
// 9 rows over 2 columns: run 0 = rows 0..3 (1 7 3 2): min row 0, max row 1;
// run 1 = rows 4..8 (2 2 9 0 5): max row 6 before min row 7.
TEST(RecordingGraph, DecimationKeepsEachRunsMinimumAndMaximumInOrder)
{
    const std::vector<double> values{1, 7, 3, 2, 2, 2, 9, 0, 5};
    const RecordingPlot p = recordingPlot(values, {0, 9}, 2);
    EXPECT_TRUE(p.decimated);
    EXPECT_EQ(p.x, (std::vector<double>{1, 2, 7, 8}));
    EXPECT_EQ(p.y, (std::vector<double>{1, 7, 9, 0}));
    EXPECT_DOUBLE_EQ(p.yAxis.min, -0.45);
    EXPECT_DOUBLE_EQ(p.yAxis.max, 9.45);

    // One-row peaks in 32000 flat rows survive a 500-column graph, and a run of equal
    // values is one point.
    std::vector<double> rows(32000, 100.0);
    rows[12345] = 180.0;
    rows[30001] = 20.0;
    rows[31999] = 150.0; // the very last row
    const RecordingPlot big = recordingPlot(rows, wholeRecording(rows.size()), 500);
    EXPECT_TRUE(big.decimated);
    EXPECT_LE(big.x.size(), 1000u);
    EXPECT_EQ(big.x.size(), 500u + 3u); // one point per flat run, two in the three runs with a peak
    auto at = [&big](double x) {
        const auto it = std::find(big.x.begin(), big.x.end(), x);
        return it == big.x.end() ? -1.0 : big.y[std::size_t(it - big.x.begin())];
    };
    EXPECT_EQ(at(12346.0), 180.0);
    EXPECT_EQ(at(30002.0), 20.0);
    EXPECT_EQ(at(32000.0), 150.0);
    EXPECT_TRUE(std::is_sorted(big.x.begin(), big.x.end()));
    EXPECT_DOUBLE_EQ(big.xAxis.min, 1.0);
    EXPECT_DOUBLE_EQ(big.xAxis.max, 32000.0);
    EXPECT_DOUBLE_EQ(big.yAxis.min, 20.0 - 8.0); // room 0.05 * 160
    EXPECT_DOUBLE_EQ(big.yAxis.max, 180.0 + 8.0);

    // Zoomed in on rows 12000 … 12999 (1000 rows, at most twice 500) the graph draws every row.
    const RecordingPlot zoomed = recordingPlot(rows, {12000, 1000}, 500);
    EXPECT_FALSE(zoomed.decimated);
    EXPECT_EQ(zoomed.x.size(), 1000u);
    EXPECT_DOUBLE_EQ(zoomed.xAxis.min, 12001.0);
    EXPECT_DOUBLE_EQ(zoomed.xAxis.max, 13000.0);
    EXPECT_EQ(*std::max_element(zoomed.y.begin(), zoomed.y.end()), 180.0);
    EXPECT_DOUBLE_EQ(zoomed.yAxis.max, 184.0); // 100 … 180, room 4
}

// Sample times: a timed recorder file by its interval (its rows carry whole seconds only), a
// triggered one and a CSV by each row's own time; the caption, the span text, the readout.
TEST(RecordingGraph, TimesCaptionSpanTextAndReadout)
{
    std::vector<int> twenty;
    for (int v = 10; v < 30; ++v)
        twenty.push_back(v);
    const RecordedFile timed = parsed(datFile("0.5", twenty));
    const qint64 start = QDateTime(QDate(2026, 5, 1), QTime(8, 0, 0)).toMSecsSinceEpoch();
    EXPECT_EQ(sampleTimeMs(timed, 0), start);
    EXPECT_EQ(sampleTimeMs(timed, 3), start + 1500);
    EXPECT_EQ(recordingAxisCaption(timed), QStringLiteral("Sample (1 = 2026-05-01 08:00:00, 0.5 s)"));
    EXPECT_EQ(recordingSpanText(timed, {2, 10}), QStringLiteral("3 \u2026 12 of 20, 08:00:01 \u2026 08:00:05.500"));

    const kvox::measure::GraphReadout r = recordingReadout(timed, {1, 10}, 3.4);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.index, 2);
    EXPECT_DOUBLE_EQ(r.x, 3.0);
    EXPECT_DOUBLE_EQ(r.y, 12.0);
    EXPECT_EQ(r.text, QStringLiteral("sample 3  08:00:01.000  M-VAL[um] 12"));
    // Left of the view: its first sample (row 1, sample 2); right of it: its last (row 10).
    EXPECT_EQ(recordingReadout(timed, {1, 10}, -50.0).index, 1);
    EXPECT_EQ(recordingReadout(timed, {1, 10}, 99.0).index, 10);

    const RecordedFile triggered = parsed(datFile("0.0", {1, 2, 3}));
    EXPECT_EQ(sampleTimeMs(triggered, 2), start + 1000); // row 3 says 08:00:01
    EXPECT_TRUE(recordingAxisCaption(triggered).endsWith(QStringLiteral(", triggered)")));

    QByteArray csv = csvHeader();
    kvox::measure::MeasurementValues v;
    const QDateTime t0(QDate(2026, 5, 1), QTime(6, 0, 0), Qt::UTC);
    for (int i = 0; i < 3; ++i) {
        v.MValUm = 40 + i;
        csv += csvRow(t0.addMSecs(i == 2 ? 1000 : 250 * i), static_cast<uint64_t>(i + 1), v, 40);
    }
    const RecordedFile fromCsv = parsed(csv);
    EXPECT_EQ(sampleTimeMs(fromCsv, 1), t0.toMSecsSinceEpoch() + 250);
    EXPECT_EQ(sampleTimeMs(fromCsv, 2), t0.toMSecsSinceEpoch() + 1000);
    EXPECT_EQ(recordingAxisCaption(fromCsv), QStringLiteral("Sample (1 = 2026-05-01 06:00:00 UTC, mean 0.5 s)"));
    EXPECT_EQ(recordingReadout(fromCsv, wholeRecording(3), 3.0).text,
              QStringLiteral("sample 3  06:00:01.000  M-VAL[um] 42"));

    const RecordedFile empty = parsed(datFile("1.0", {}));
    EXPECT_TRUE(empty.values.empty());
    EXPECT_FALSE(recordingReadout(empty, wholeRecording(0), 1.0).valid);
    EXPECT_EQ(recordingSpanText(empty, wholeRecording(0)), QStringLiteral("no samples"));
}

// A timed recording that fell behind its interval of 0.5 s (each row about 1/15 s later than
// planned): every sample lies in the second its TIME column gives, the interval placing it
// inside that second only where the two agree. Sample 76 was planned for 09:54:45.500 and
// written at 09:54:48.
TEST(RecordingGraph, ATimedFileThatFellBehindKeepsTheTimesOfItsRows)
{
    QByteArray text = QByteArray("Date:\t05-01-2026\r\nTime:\t09:54:08\r\nTime-Increment[s]:\t0.5\r\n"
                                 "Number of Samples:\t100\r\nOffset-Value [\xB5m]:\t0\r\n"
                                 "Slope-Value [\xB5m/pixel]:\t1.0\r\n"
                                 "TIME\t\tM-VALUE\tE-LEFT\tE-RIGHT\tEDGES\tM-VAL[um]\r\n");
    for (int i = 0; i < 100; ++i) {
        const QTime written = QTime(9, 54, 8).addSecs(i * 8 / 15); // i × 0.5333 s, whole seconds
        text += written.toString(QStringLiteral("hh:mm:ss")).toLatin1() + "\t500\t400\t624\t2\t" +
                QByteArray::number(1000 + i) + "\r\n";
    }
    const RecordedFile file = parsed(text);
    ASSERT_EQ(file.values.size(), 100u);

    struct Case {
        std::size_t sample; // from 1
        const char* clock;
    };
    const Case cases[] = {
        {1, "09:54:08.000"},  // planned and written in the same second
        {2, "09:54:08.500"},  // 0.5 s planned, written in second 08: the interval places it
        {16, "09:54:16.000"}, // planned 15.5, written in 16: the start of that second
        {76, "09:54:48.000"}, // planned 45.5, written in 48
        {100, "09:55:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const auto r = recordingReadout(file, wholeRecording(100), static_cast<double>(c.sample));
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.index, static_cast<int>(c.sample - 1));
        EXPECT_TRUE(r.text.contains(QString::fromLatin1(c.clock))) << r.text.toStdString();
    }
    EXPECT_EQ(recordingSpanText(file, {70, 10}), QStringLiteral("71 \u2026 80 of 100, 09:54:45 \u2026 09:54:50"));

    // Every sample in its row's own second, and the times never go backwards.
    for (std::size_t row = 0; row < file.values.size(); ++row) {
        SCOPED_TRACE(row);
        const std::int64_t t = sampleTimeMs(file, row);
        EXPECT_GE(t, file.timesMs[row]);
        EXPECT_LT(t, file.timesMs[row] + 1000);
        if (row > 0) {
            EXPECT_GE(t, sampleTimeMs(file, row - 1));
        }
    }
}
