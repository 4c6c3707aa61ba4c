// The recording loop on a simulated clock and line: it blocks between samples instead
// of spinning, honours the 32000-sample limit, and only advances the duration in the
// modes without recording.
#include "QtPrinters.h"
#include "link/Frame.h"
#include "recorder/Recording.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kvox;

/// A sensor that answers at once, on a clock that only moves when the loop waits.
class FakeSide : public recorder::SensorSide {
public:
    double now() const override { return m_now; }
    QDateTime wallClock() const override
    {
        return QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addMSecs(qint64(m_now * 1000));
    }
    uint16_t rs232Mode() const override { return mode; }
    bool lineOpen() const override { return true; }
    bool serial() const override { return true; }
    int requestMeasurement(measure::MeasurementValues& frame) override
    {
        ++requests;
        frame.MValue = static_cast<uint16_t>(requests);
        return 1;
    }
    void takeBytes(recorder::TriggerScanner&) override {}
    void wait(double until) override
    {
        ++waits;
        EXPECT_GT(until, m_now) << "a wait that ends at once is a spin";
        m_now = std::max(m_now, until);
        if (onWait)
            onWait(m_now);
    }

    uint16_t mode = 0;
    uint64_t requests = 0;
    uint64_t waits = 0;
    std::function<void(double)> onWait;

private:
    double m_now = 100.0;
};

struct DurationView : recorder::RecorderView {
    void showDuration(const recorder::Duration& d) override { seconds.push_back(d.seconds); }
    std::vector<int> seconds;
};

class RecordingLoop : public ::testing::Test {
protected:
    recorder::RecordingSettings settings(uint32_t samples, double interval)
    {
        recorder::RecordingSettings s;
        s.path = dir.filePath(QStringLiteral("RECORD.DAT"));
        s.requestedSamples = samples;
        s.interval = interval;
        return s;
    }
    QTemporaryDir dir;
    FakeSide side;
    DurationView view;
    int32_t state = 1;
};

TEST_F(RecordingLoop, TimedWaitsOncePerIntervalAndSecond)
{
    recorder::Recording r(side, view, state);
    ASSERT_TRUE(r.begin(settings(10, 1.0)));
    EXPECT_EQ(r.run(), 2);
    EXPECT_EQ(side.requests, 10u);
    // One wait per interval, plus the duration display's whole seconds falling due at
    // about the same moments: never more than two per sample.
    EXPECT_LE(side.waits, 20u);
    EXPECT_EQ(view.seconds.back(), 10);
}

// On the fake clock the times are exact: the first request one interval after the start,
// then one per interval, neither early nor late.
TEST_F(RecordingLoop, TimedSamplesFallExactlyOnTheInterval)
{
    struct TimesView : recorder::RecorderView {
        void sampleTaken(const Sample& s) override { times.push_back(s.time); }
        std::vector<double> times;
    } times;
    recorder::Recording r(side, times, state);
    ASSERT_TRUE(r.begin(settings(10, 0.1)));
    EXPECT_EQ(r.run(), 2);
    ASSERT_EQ(times.times.size(), 10u);
    for (std::size_t i = 0; i < times.times.size(); ++i)
        EXPECT_NEAR(times.times[i], 0.1 * static_cast<double>(i + 1), 1e-9) << i;
    EXPECT_EQ(side.requests, 10u);
}

TEST_F(RecordingLoop, StopsAt32000SamplesWhateverWasAsked)
{
    recorder::Recording r(side, view, state);
    ASSERT_TRUE(r.begin(settings(40000, 0.001))); // 1000 rows per second: few flushes
    EXPECT_EQ(r.run(), 2);
    EXPECT_EQ(r.samples(), 32000u);
    EXPECT_EQ(r.file().rowsWritten(), 32000u);
    r.finish(2);
    EXPECT_EQ(state, 1);
}

TEST_F(RecordingLoop, ModesWithoutRecordingOnlyAdvanceTheDuration)
{
    for (const uint16_t mode : {uint16_t(2), uint16_t(3)}) {
        side.mode = mode;
        side.requests = 0;
        view.seconds.clear();
        side.onWait = [this, start = side.now()](double now) {
            if (now - start >= 3.5)
                state = 1; // STOP RECORD
        };
        recorder::Recording r(side, view, state);
        ASSERT_TRUE(r.begin(settings(5, 0.1)));
        EXPECT_EQ(r.run(), 1);
        EXPECT_EQ(side.requests, 0u);
        EXPECT_EQ(r.samples(), 0u);
        EXPECT_EQ(view.seconds, (std::vector<int>{0, 1, 2, 3}));
    }
}

TEST_F(RecordingLoop, DurationLimitEndsAsStopped)
{
    auto s = settings(100, 1.0);
    s.maxSeconds = 4.5;
    recorder::Recording r(side, view, state);
    ASSERT_TRUE(r.begin(s));
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.samples(), 4u);
}

} // namespace
