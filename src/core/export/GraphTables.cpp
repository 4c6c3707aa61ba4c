/*
 * Builds the CSV tables behind the three graphs. The video profile comes from four parallel sample
 * arrays, the roll history from the stored points of a RollBuffer, and the line-position table
 * from a list of elements. Measured values go through csvNumber, so they are locale-free, and
 * sample indices and video values through QString::number. rectangleKind maps a rectangle's fill
 * colour to an element kind, and kindName turns each kind into the ELEMENT text.
 */
#include "export/GraphTables.h"

#include "measure/DisplayTypes.h"

#include <algorithm>

namespace kvox::dataexport {

namespace {

QString kindName(LineGraphElement::Kind kind)
{
    switch (kind) {
    case LineGraphElement::Kind::PositionCursor:
        return QStringLiteral("position");
    case LineGraphElement::Kind::EvalBeginCursor:
        return QStringLiteral("eval-begin");
    case LineGraphElement::Kind::EvalEndCursor:
        return QStringLiteral("eval-end");
    case LineGraphElement::Kind::Shadow:
        return QStringLiteral("shadow");
    case LineGraphElement::Kind::ToleranceBand:
        return QStringLiteral("tolerance-band");
    case LineGraphElement::Kind::Rectangle:
        break;
    }
    // Rectangle leaves the switch and ends up here, and so does any value outside the enumerators.
    return QStringLiteral("rectangle");
}

} // namespace

Table videoProfileTable(const hardware::VideoXTable& xPixel, const hardware::VideoXTable& xMm,
                        const measure::VideoTable& signal, const measure::VideoTable& threshold, int n)
{
    Table t;
    t.columns = {QStringLiteral("SAMPLE"), QStringLiteral("PIXEL"), QStringLiteral("POSITION[mm]"),
                 QStringLiteral("INTENSITY"), QStringLiteral("THRESHOLD")};
    // A negative n gives a header-only table, and a larger one is cut down to kVideoPoints, so k
    // never indexes past the arrays.
    n = std::clamp(n, 0, measure::kVideoPoints);
    t.rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        t.rows.append({QString::number(i), csvNumber(xPixel[k]), csvNumber(xMm[k]), QString::number(signal[k]),
                       QString::number(threshold[k])});
    }
    return t;
}

Table rollHistoryTable(const measure::RollBuffer& buffer)
{
    using measure::RollBuffer;
    Table t;
    t.columns = {QStringLiteral("SAMPLE"),      QStringLiteral("UPPER-LIMIT"), QStringLiteral("LOWER-LIMIT"),
                 QStringLiteral("SET-POINT"),   QStringLiteral("M-VALUE"),     QStringLiteral("AUX-TRACE-A"),
                 QStringLiteral("AUX-TRACE-B"), QStringLiteral("UNIT")};
    // Only the last storedPoints() places are written. With storedPoints() == 3 the rows are
    // kPoints-3, kPoints-2 and kPoints-1, the newest last.
    for (int p = RollBuffer::kPoints - buffer.storedPoints(); p < RollBuffer::kPoints; ++p) {
        QStringList row{QString::number(p)};
        // One value per trace, in trace order, filling the columns between SAMPLE and UNIT.
        for (int trace = 0; trace < RollBuffer::kTraces; ++trace)
            row << csvNumber(buffer.at(p, trace));
        row << (buffer.inMillimetres(p) ? QStringLiteral("mm") : QStringLiteral("pixel"));
        t.rows.append(row);
    }
    return t;
}

LineGraphElement::Kind rectangleKind(uint32_t fillColour)
{
    // The match is exact. Any other colour, including a near red, counts as a plain rectangle.
    if (fillColour == measure::kColourRed)
        return LineGraphElement::Kind::Shadow;
    if (fillColour == measure::kColourGreen)
        return LineGraphElement::Kind::ToleranceBand;
    return LineGraphElement::Kind::Rectangle;
}

Table lineGraphTable(std::span<const LineGraphElement> elements)
{
    Table t;
    t.columns = {QStringLiteral("ELEMENT"), QStringLiteral("FROM[pixel]"), QStringLiteral("TO[pixel]")};
    for (const LineGraphElement& e : elements)
        t.rows.append({kindName(e.kind), csvNumber(std::min(e.from, e.to)), csvNumber(std::max(e.from, e.to))});
    return t;
}

} // namespace kvox::dataexport
