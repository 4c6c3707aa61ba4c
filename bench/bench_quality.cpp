// Quality statistics benchmarks:
//  (a) the cost per sample of the running statistics (add, then the figures and the rule
//      check the QUALITY page and the alarms need per sample), target under 1 us;
//  (b) the time to open a recorder file of 32000 rows, compute its figures and the roll
//      graph's view of the whole file (min/max per pixel column), target under 0.5 s.

#include "quality/QualityFigures.h"
#include "RecordingFile.h"
#include "recorder/RecordingGraph.h"
#include "recorder/RecordingReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <random>

using namespace kvox;

namespace {

double perSampleNs(int subgroup, std::size_t window, int samples)
{
    quality::QualityStatistics q(subgroup, window);
    q.setSpecLimits({9.0, 11.0});
    std::mt19937 rng(1);
    std::normal_distribution<double> normal(10.0, 0.3);
    std::vector<double> values(static_cast<std::size_t>(samples));
    for (double& v : values)
        v = normal(rng);
    double sink = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < samples; ++i) {
        q.add(values[static_cast<std::size_t>(i)], i);
        const quality::Capability c = q.capability();
        sink += c.cpk.value_or(0.0);
    }
    const double ns = static_cast<double>(t.nsecsElapsed()) / samples;
    if (sink == 12345.678)
        std::printf("(sink)\n");
    return ns;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kSamples = 2'000'000;
    struct Case {
        const char* name;
        int subgroup;
        std::size_t window;
    };
    for (const Case& c :
         {Case{"individuals, everything since reset", 1, 0}, Case{"individuals, window of the last 1000", 1, 1000},
          Case{"subgroups of 5, window of the last 1000", 5, 1000}}) {
        const double ns = perSampleNs(c.subgroup, c.window, kSamples);
        std::printf("quality statistics per sample (%s): %.3f us (target < 1 us)\n", c.name, ns / 1000.0);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RECORD.DAT"));
    if (!bench::writeRecording(path, 32000))
        return 1;
    QElapsedTimer t;
    t.start();
    const recorder::RecordingResult r = recorder::readRecording(path);
    if (!r.recording) {
        std::printf("reading failed: %s\n", qPrintable(r.error));
        return 1;
    }
    quality::QualityStatistics q;
    quality::analyseSeries(q, r.recording->values, r.recording->timesMs);
    const auto figures = quality::figures(q);
    const double figuresMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    QElapsedTimer g;
    g.start();
    const auto& values = r.recording->values;
    const recorder::RecordingPlot plot = recorder::recordingPlot(values, recorder::wholeRecording(values.size()), 600);
    const double graphMs = static_cast<double>(g.nsecsElapsed()) / 1e6;
    std::printf("open a recording of %zu rows and compute its figures: %.1f ms, its roll-graph view (%zu points "
                "for 600 columns): %.2f ms, together %.1f ms (target < 500 ms)\n",
                values.size(), figuresMs, plot.x.size(), graphMs, figuresMs + graphMs);
    return figures.empty() || plot.x.empty() ? 1 : 0;
}
