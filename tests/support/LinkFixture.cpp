/*
 * Builds frames as QByteArray for sensor replies and sets up a Link over a FakeSerialLine. The
 * fixture keeps a raw pointer to the line while the Link holds the line itself. The constructor
 * opens the port as RS-232 and then clears the status and log texts, so tests see only what their
 * own calls produce. answerWith and answerBy install a responder that feeds the reply while the
 * program is still inside its write.
 */
#include "LinkFixture.h"

namespace kvox::test {

QByteArray frame(uint8_t order, uint16_t param, const QByteArray& data)
{
    QByteArray out(static_cast<qsizetype>(link::kHeaderSize) + data.size(), '\0');
    link::encodeFrame(reinterpret_cast<uint8_t*>(out.data()), order, param,
                      reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint16_t>(data.size()));
    return out;
}

SerialLinkFixture::SerialLinkFixture()
{
    auto serial = std::make_unique<FakeSerialLine>();
    // The pointer is taken before the unique_ptr is moved into the Link, because serial is empty
    // afterwards.
    line = serial.get();
    link = std::make_unique<link::Link>(std::move(serial));
    commands = std::make_unique<link::Commands>(*link, data);
    QObject::connect(link.get(), &link::Link::statusShown, [this](const QString& t) { shown << t; });
    QObject::connect(link.get(), &link::Link::logAppended, [this](const QString& t) { log << t; });
    link->state().CommType = link::kCommRs232;
    link->state().ComDevice = QStringLiteral("/dev/fake");
    link->state().ComPortOpen = link->OpenComPort(1, 4);
    shown.clear();
    log.clear();
}

void SerialLinkFixture::answerWith(const QByteArray& reply)
{
    // The reply is captured by value, so it outlives this call; the request's content is ignored.
    line->setResponder([reply](FakeSerialLine& l, const QByteArray&) { l.feed(reply); });
}

void SerialLinkFixture::answerBy(std::function<QByteArray(const QByteArray&)> make)
{
    // make is copied into the responder and called once for each write with the bytes written.
    line->setResponder([make](FakeSerialLine& l, const QByteArray& request) { l.feed(make(request)); });
}

std::vector<uint8_t> SerialLinkFixture::written() const
{
    const QByteArray& w = line->written();
    return {w.begin(), w.end()};
}

} // namespace kvox::test
