#pragma once
// In-memory serial line for tests: what the program writes is recorded, what the test
// feeds becomes the input queue, and line errors can be injected. A responder can
// answer each write, immediately or later through the event loop.

#include "link/SerialLine.h"

#include <QByteArray>
#include <functional>

namespace kvox::test {

class FakeSerialLine final : public link::SerialLine {
    Q_OBJECT
public:
    using Responder = std::function<void(FakeSerialLine&, const QByteArray& written)>;

    int openResult = 0;
    QString openedDevice;
    int32_t openedBaud = 0;

    int open(const QString& device, int32_t baud) override;
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    void flushInput() override { m_input.clear(); }
    void flushOutput() override {}
    int64_t write(const uint8_t* data, std::size_t count) override;
    int64_t inputQueueLength() override { return m_input.size(); }
    int64_t outputQueueLength() override { return 0; }
    int64_t read(uint8_t* dest, std::size_t count) override;
    uint16_t takeLineErrors() override;

    /// Appends bytes to the input queue and wakes a waiting transaction.
    void feed(const QByteArray& bytes);
    /// Feeds `bytes` after `ms` milliseconds through the event loop.
    void feedLater(const QByteArray& bytes, int ms);
    void injectLineErrors(uint16_t bits) { m_errors |= bits; }
    void setResponder(Responder r) { m_responder = std::move(r); }
    const QByteArray& written() const { return m_written; }
    void clearWritten() { m_written.clear(); }

private:
    bool m_open = false;
    QByteArray m_input;
    QByteArray m_written;
    uint16_t m_errors = 0;
    Responder m_responder;
};

} // namespace kvox::test
