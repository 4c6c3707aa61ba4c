#pragma once
// Standard output and standard error of `kvoxdx-cli` as the commands write to them.
//
// Standard output is block-buffered when it is not a terminal (a file, a pipe): the
// writers leave it to the stream, which writes it in blocks and at the end. On a terminal
// a table's rows show one by one (`RecordWriter` flushes each row there). Standard error
// lets standard output go first: whatever waits in `out` is written before any error
// text, so that a failure reads after the rows before it.

#include <QIODevice>
#include <QTextStream>

namespace kvox::cli {

/// Standard input, output and error carry bytes as they are, on every platform: on Windows
/// the C run-time would otherwise turn every "\n" into "\r\n" (and a CSV row's "\r\n" into
/// "\r\r\n"), so that the tool's output is byte for byte the Linux one. Call once, first.
void useBinaryStandardStreams();

/// True when `stream` writes to a terminal (a file device on a terminal's descriptor).
bool writesToTerminal(const QTextStream& stream);

/// Standard error behind a QTextStream: every write first flushes `out`.
class ErrorOutput : public QIODevice {
public:
    explicit ErrorOutput(QTextStream& out);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QTextStream& m_out;
};

} // namespace kvox::cli
