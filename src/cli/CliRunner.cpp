#include "CliRunner.h"

#include "CalibrationCommands.h"
#include "CliInterrupt.h"
#include "CliScan.h"
#include "CliStats.h"
#include "StreamCommand.h"

#include "CliRecord.h"
#include "link/Orders.h"
#include "link/SerialLine.h"

#include <QCoreApplication>
#include <memory>

namespace kvox::cli {

using link::Commands;
using link::Link;

namespace {

QString hex2(unsigned v)
{
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
}

/// The link's status text without the line break the open and connect calls append.
QString statusText(const Link& link)
{
    return link.state().StatusText.text().trimmed();
}

/// The failure as the program words it, then the real reason (time-out, checksum, error
/// reply, closed connection, lost device).
int failed(const Link& link, QTextStream& err, const QString& fallback = {})
{
    QString text = statusText(link);
    if (text.isEmpty())
        text = fallback.isEmpty() ? QStringLiteral("exchange failed") : fallback;
    err << printable(text);
    if (!link.failureReason().isEmpty())
        err << " - " << printable(link.failureReason());
    err << '\n';
    err.flush();
    return kExitFailed;
}

} // namespace

QList<Field> hardwareInfoFields(const hardware::HardwareInfo& h)
{
    return {
        {QStringLiteral("ModelCode"), int64_t{h.ModelCode}},
        {QStringLiteral("ModelVariant"), int64_t{h.ModelVariant}},
        {QStringLiteral("SerialNumber"), int64_t{h.SerialNumber}},
        {QStringLiteral("FirmwareVersion"), int64_t{h.FirmwareVersion}},
        {QStringLiteral("PixelCount"), int64_t{h.PixelCount}},
        {QStringLiteral("EvalPixelMin"), int64_t{h.EvalPixelMin}},
        {QStringLiteral("EvalPixelMax"), int64_t{h.EvalPixelMax}},
        {QStringLiteral("VideoScale"), int64_t{h.VideoScale}},
        {QStringLiteral("FamilyCode"), int64_t{h.FamilyCode}},
    };
}

QList<Field> parameterFields(const measure::ParameterRecord& record)
{
    QList<Field> fields;
    for (std::size_t i = 0; i < measure::kParameterFields.size(); ++i) {
        const auto key = measure::kParameterFields[i].key;
        fields.append(
            {QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())), int64_t{record.fieldValue(i)}});
    }
    return fields;
}

QStringList measurementColumns()
{
    QStringList names;
    for (const auto name : measure::MeasurementValues::kFieldNames)
        names << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    return names;
}

QList<Cell> measurementRow(const measure::MeasurementValues& values)
{
    QList<Cell> cells;
    for (const int64_t v : values.fieldValues())
        cells << v;
    return cells;
}

QList<Field> rawReplyFields(const link::FrameHeader& reply, const uint8_t* data)
{
    QString hex;
    hex.reserve(reply.length * 2);
    for (std::size_t i = 0; i < reply.length; ++i)
        hex += hex2(data[i]);
    return {
        {QStringLiteral("order"), int64_t{reply.order}},
        {QStringLiteral("param"), int64_t{reply.param}},
        {QStringLiteral("length"), int64_t{reply.length}},
        {QStringLiteral("data-crc"), QStringLiteral("0x%1").arg(hex2(reply.dataCrc))},
        {QStringLiteral("data"), hex},
    };
}

int openLine(Link& link, const Options& options, QTextStream& err)
{
    QStringList logged;
    const auto logConnection = QObject::connect(&link, &Link::logAppended, &link,
                                                [&logged](const QString& text) { logged << text.trimmed(); });
    auto& st = link.state();
    st.BaudRate = options.baudIndex;
    bool open = false;
    if (options.transport == Transport::Tcp) {
        st.CommType = link::kCommTcp;
        st.IpAddress = options.host;
        st.TcpPortText = QString::number(options.tcpPort);
        st.TcpPort = options.tcpPort;
        open = link.ConnectTcp() == 1;
    } else {
        st.CommType = link::kCommRs232;
        if (options.transport == Transport::Device) {
            st.ComDevice = options.device;
        } else {
            st.ComDevice.clear();
            st.ComPort = options.comPort;
        }
        st.ComPortOpen = link.OpenComPort(st.ComPort, st.BaudRate);
        open = st.ComPortOpen == 1;
    }
    QObject::disconnect(logConnection);
    if (open)
        return 1;

    const QString status = statusText(link);
    err << printable(status.isEmpty() ? QStringLiteral("cannot open the line") : status) << '\n';
    // The link logs what the platform said about a failed serial open (device, reason).
    for (const QString& line : logged)
        if (!line.isEmpty() && line != status)
            err << line << '\n';
    err.flush();
    return 0;
}

void closeLine(Link& link)
{
    auto& st = link.state();
    if (st.ComPortOpen > 0)
        link.CloseCom();
    if (st.TcpConnected > 0)
        link.DisconnectFromTcpServer();
}

int runCommand(Commands& commands, const Options& options, QTextStream& out, QTextStream& err, CliTerminal* terminal)
{
    Link& link = commands.link();
    link::SensorData& data = commands.data();
    // The open's or connect's success text must not stand for a failed exchange.
    link.state().StatusText.clear();
    RecordWriter writer(options.format, out);

    switch (options.command) {
    case Command::Echo:
        if (commands.EchoCheck() != 1)
            return failed(link, err);
        writer.writeRecord({{QStringLiteral("SerialNumber"), int64_t{data.SerialNumber}}}, TextStyle::ValuesOnly);
        break;

    case Command::Firmware: {
        const int n = commands.ReadFirmwareInfo();
        if (n < 0)
            return failed(link, err);
        writer.writeRecord({{QStringLiteral("FirmwareIdText"), data.FirmwareIdText},
                            {QStringLiteral("FirmwareInfo"), data.firmwareInfoText()}},
                           TextStyle::ValuesOnly);
        if (n < static_cast<int>(data.FirmwareInfo.size()))
            err << "warning: the firmware-info reply has " << n << " data bytes, " << data.FirmwareInfo.size()
                << " expected\n";
        break;
    }

    case Command::HwInfo:
        if (commands.ReadHardwareInfo() != 1)
            return failed(link, err);
        // A reply to another order does not carry hardware information; the program
        // ignores its content, so printing it as such would be wrong.
        if (link.LastRequest().order != link::kOrderHardwareInfo) {
            err << "reply has order 0x" << hex2(link.LastRequest().order) << ", not the hardware-information order 0x"
                << hex2(link::kOrderHardwareInfo) << '\n';
            return kExitFailed;
        }
        writer.writeRecord(hardwareInfoFields(data.HardwareInfo));
        break;

    case Command::Measure:
        if (options.stats.enabled)
            return measureStats(commands, options, out, err);
    {
        // Ctrl+C ends the wait at once; the rows so far are written before the tool ends.
        InterruptGuard interrupt([&link] { link.state().StopRequest = 1; });
        writer.beginTable(measurementColumns());
        for (int i = 0; i < options.count && !interrupt.interrupted(); ++i) {
            if (commands.ReadMeasurement() != 1) {
                if (interrupt.interrupted())
                    break;
                return failed(link, err);
            }
            writer.addRow(data.MeasurementValues.fieldValues());
        }
        if (interrupt.interrupted()) {
            out.flush();
            err.flush();
            endAsInterrupted(interrupt.signal());
        }
        break;
    }

    case Command::Video: {
        const uint16_t select = options.threshold ? 1 : 0;
        if (commands.ReadVideo(select) != 1)
            return failed(link, err);
        const link::VideoTable& table = options.threshold ? data.SensorThresholdCurve : data.VideoSignal;
        writer.beginTable(
            {QStringLiteral("SAMPLE"), options.threshold ? QStringLiteral("THRESHOLD") : QStringLiteral("INTENSITY")},
            false);
        for (std::size_t i = 0; i < table.size(); ++i)
            writer.addRow({static_cast<int64_t>(i), int64_t{table[i]}});
        break;
    }

    case Command::GetParams:
        if (commands.readParameterFrame(options.eeprom) != 1)
            return failed(link, err, link::shortTimeoutText(link.state().CommType));
        writer.writeRecord(parameterFields(data.ParameterRecord));
        break;

    case Command::Teach:
        if (commands.TeachSetpoint() != 0)
            return failed(link, err);
        writer.writeRecord({{QStringLiteral("Teach-Value"), int64_t{data.ParameterRecord[measure::kTeachValue]}}},
                           TextStyle::ValuesOnly);
        break;

    case Command::Reset:
        if (commands.ResetOutputs() != 0)
            return failed(link, err);
        writer.writeRecord({{QStringLiteral("status"), statusText(link)}}, TextStyle::ValuesOnly);
        break;

    case Command::Raw: {
        const auto length = static_cast<uint16_t>(options.rawData.size());
        link.BuildRequest(options.rawOrder, options.rawParam,
                          length ? reinterpret_cast<const uint8_t*>(options.rawData.constData()) : nullptr, length);
        if (link.Transact(static_cast<uint16_t>(link::kHeaderSize + length)) != 1)
            return failed(link, err);
        writer.writeRecord(rawReplyFields(link.LastRequest(), link.replyData()));
        break;
    }

    case Command::CalibRead:
        return calibRead(commands, out, err, options.format);
    case Command::HwInfoFile:
        return hwinfoFile(commands, options.path, out, err);
    case Command::CalibWrite:
    case Command::Calibrate2pt: {
        std::unique_ptr<StdTerminal> own;
        if (!terminal) {
            own = std::make_unique<StdTerminal>();
            terminal = own.get();
        }
        return options.command == Command::CalibWrite ? calibWrite(commands, options, *terminal, out, err)
                                                      : calibrateTwoPoint(commands, *terminal, out, err);
    }
    case Command::Record:
        return runRecord(commands, options.record, err);

    case Command::Stats:  // no line: runCli runs it
    case Command::Scan:   // needs its own opening of the line: runCli hands it to scanLine
    case Command::Stream: // runCli runs the stream itself
    case Command::None:
        err << usageLine() << '\n';
        return kExitUsage;
    }
    out.flush();
    return kExitOk;
}

int runCli(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const ParseResult parsed = parseArguments(arguments);
    switch (parsed.kind) {
    case ParseResult::Kind::Help:
        out << helpText();
        out.flush();
        return kExitOk;
    case ParseResult::Kind::Version:
        out << "kvoxdx-cli " << KVOX_VERSION << '\n';
        out.flush();
        return kExitOk;
    case ParseResult::Kind::Error:
        err << "kvoxdx-cli: " << parsed.error << '\n' << usageLine() << '\n';
        err.flush();
        return kExitUsage;
    case ParseResult::Kind::Run:
        break;
    }

    const Options& options = parsed.options;
    if (options.command == Command::Stream)
        return runStream(options, out, err);
    if (options.command == Command::Stats)
        return runStats(options, out, err);
    RecordWriter scanWriter(options.format, out);
    if (options.command == Command::Scan && options.transport == Transport::None)
        return listDevices(scanWriter);
    Link link;
    link::SensorData data;
    Commands commands(link, data);
    if (options.verbose) {
        QObject::connect(&link, &Link::statusShown, &link, [&err](const QString& text) {
            err << "status: " << printable(text.trimmed()) << '\n';
            err.flush();
        });
        QObject::connect(&link, &Link::logAppended, &link, [&err](const QString& text) {
            err << "log: " << printable(text.trimmed()) << '\n';
            err.flush();
        });
    }

    if (options.command == Command::Scan)
        return scanLine(commands, options, scanWriter, err);
    if (openLine(link, options, err) != 1)
        return kExitFailed;
    const int status = runCommand(commands, options, out, err);
    if (options.verbose && status == kExitOk)
        err << "status: " << printable(statusText(link)) << '\n';
    closeLine(link);
    return status;
}

} // namespace kvox::cli
