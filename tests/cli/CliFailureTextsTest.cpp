// Every failed exchange of the CLI ends with exit status 1, the program's own text and
// the real reason (error reply with its code, header or data checksum, silence, closed
// connection), never with a success text. The simulator runs in-process with one fault
// on the first request after the connect; the CLI's waits serve it.

#include "CliRunner.h"
#include "FaultPlan.h"
#include "Simulator.h"

#include <QTextStream>
#include <gtest/gtest.h>

using namespace kvox;

namespace {

struct FailureCase {
    const char* name;
    const char* fault;   ///< fault option for the first request
    const char* command; ///< CLI command and its arguments, separated by blanks
    const char* text;    ///< the program's text
    const char* reason;  ///< part of the reason
};

class CliFailureTextsTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailureTextsTest, ExitOneWithTheTextAndTheReason)
{
    const FailureCase& c = GetParam();
    sim::Simulator simulator;
    QString error;
    ASSERT_TRUE(simulator.init(&error)) << error.toStdString();
    ASSERT_TRUE(simulator.listenTcp(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    const auto fault = sim::parseFault(QString::fromLatin1(c.fault), &error);
    ASSERT_TRUE(fault) << error.toStdString();
    simulator.addFault(*fault);

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const QStringList args =
        QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(simulator.tcpPort())} +
        QString::fromLatin1(c.command).split(QLatin1Char(' '));
    const int status = cli::runCli(args, outStream, errStream);
    errStream.flush();
    EXPECT_EQ(status, cli::kExitFailed) << err.toStdString();
    EXPECT_TRUE(err.startsWith(QString::fromLatin1(c.text) + QStringLiteral(" - "))) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromLatin1(c.reason))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("successful"), Qt::CaseInsensitive)) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailureTextsTest,
    ::testing::Values(
        FailureCase{"ErrorReply0", "error=0@1", "measure", "TCP-Server-error!", "error reply, code 0"},
        FailureCase{"ErrorReply3", "error=3@1", "measure", "TCP-Server-error!", "error reply, code 3"},
        FailureCase{"ErrorReply4", "error=4@1", "get-params", "Timeout-TCP-Server...", "error reply, code 4"},
        FailureCase{"ErrorReply255", "error=255@1", "raw 8 0", "exchange failed", "error reply, code 255"},
        FailureCase{"HeaderChecksum", "header-crc@1", "firmware", "Timeout - reading firmware info!",
                    "header checksum wrong"},
        FailureCase{"DataChecksum", "data-crc@1", "hwinfo", "Timeout-TCP-Server...", "data checksum wrong"},
        FailureCase{"Silence", "drop@1", "measure", "TCP-Server-error!", "no complete reply header within 2."},
        FailureCase{"ClosedConnection", "close@1", "measure", "TCP-Server-error!", "; the connection is closed"}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

} // namespace
