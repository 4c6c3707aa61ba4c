// Replays the stored libFuzzer corpora through the fuzz targets' bodies, so that every
// input that once reached new code keeps being checked by the ordinary test run (and by
// the sanitizer build). A target aborts when one of its properties fails.

#include "FuzzTargets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

struct Corpus {
    const char* folder;
    int (*target)(const uint8_t*, size_t);
};

class CorpusReplay : public ::testing::TestWithParam<Corpus> {};

TEST_P(CorpusReplay, EveryStoredInputPasses)
{
    const QDir dir(QStringLiteral(KVOX_FUZZ_DIR "/") + QLatin1String(GetParam().folder));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << "no corpus in " << dir.path().toStdString();
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = f.readAll();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(
            GetParam().target(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())),
            0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay,
                         ::testing::Values(Corpus{"corpus", kvoxFuzzReceive}, Corpus{"corpus_ini", kvoxFuzzIniFiles}),
                         [](const auto& tpi) { return std::string(tpi.param.folder); });

} // namespace
