#pragma once
// The QUALITY page's tests start from the whole program against the simulator (see
// ProgramFixture.h) with the page's controller and form at hand.

#include "ProgramFixture.h"
#include "gui/quality/QualityController.h"
#include "gui/quality/QualityPage.h"
#include "quality/ToleranceBand.h"

#include <QApplication>
#include <QProcess>
#include <QTabWidget>

namespace kvox::test {

/// Ten individuals with figures worked by hand: mean 10.05, MR-bar 1/3, against 9 .. 11
/// Cp 1.128 and Cpk 1.0716.
inline constexpr double kSetA[] = {10.2, 9.8, 10.1, 10.4, 9.9, 10.0, 10.3, 9.7, 10.1, 10.0};

class QualityFixture : public ProgramFixture {
protected:
    gui::QualityController& quality() { return controller->quality(); }
    auto& ui() { return quality().page().ui(); }
    /// Shows the window with the QUALITY page in front.
    void showPage()
    {
        window->show();
        window->ui().mainTab->setCurrentWidget(&quality().page());
        QApplication::processEvents();
    }
    /// Own limits `lsl` .. `usl`, then the samples of kSetA one second apart after `t`.
    void ownLimitsAndSetA(double lsl, double usl, int64_t t = 0);
    /// The text beside `key` in the page's table of figures.
    QString figure(const char* key)
    {
        QTableWidget* t = ui().figuresTable;
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == QLatin1String(key))
                return t->item(r, 1)->text();
        ADD_FAILURE() << key << " not in the table";
        return {};
    }
    /// Closes the program as the user does (the settings are saved) and starts it again.
    void restart(bool saveOnClose = true)
    {
        if (saveOnClose)
            controller->closeSequence();
        controller.reset();
        window.reset();
        session.reset();
        ASSERT_EQ(startProgram(tcpArgs()), 1);
    }
    /// The band the main panel shows, in pixels.
    quality::SpecLimits sensorBand()
    {
        const auto& d = session->data;
        return quality::toleranceBand(
            {d.MeasurementValues, d.ParameterRecord, d.CalibrationRecord, session->SetpointPixel, d.HardwareInfo.PixelCount},
            quality::ValueKind::Pixel);
    }
};

inline void QualityFixture::ownLimitsAndSetA(double lsl, double usl, int64_t t)
{
    ui().sensorBandCheck->setChecked(false);
    ui().lslSpin->setValue(lsl);
    ui().uslSpin->setValue(usl);
    for (const double v : kSetA)
        quality().takeSample(v, t += 1000);
}

/// The text of a PDF (pdftotext -layout); empty when it cannot be had.
inline QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}


} // namespace kvox::test
