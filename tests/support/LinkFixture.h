#pragma once
// A Link on an in-memory serial line, with helpers to build the sensor's replies.

#include "FakeSerialLine.h"
#include "QtPrinters.h"
#include "link/Commands.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "link/SensorData.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kvox::test {

/// A complete frame as the sensor would send it.
QByteArray frame(uint8_t order, uint16_t param, const QByteArray& data = {});
/// An error reply (order 0) with `code` as param.
inline QByteArray errorReply(uint16_t code) { return frame(0, code); }

class SerialLinkFixture : public ::testing::Test {
protected:
    SerialLinkFixture();

    /// Every request is answered at once with `reply`.
    void answerWith(const QByteArray& reply);
    /// Every request is answered by `make(request)`.
    void answerBy(std::function<QByteArray(const QByteArray& request)> make);
    /// Bytes the program wrote, as a vector.
    std::vector<uint8_t> written() const;

    FakeSerialLine* line = nullptr;
    std::unique_ptr<link::Link> link;
    link::SensorData data;
    std::unique_ptr<link::Commands> commands;
    QStringList shown; ///< texts shown in the status line
    QStringList log;   ///< texts appended to the connection log
};

} // namespace kvox::test
