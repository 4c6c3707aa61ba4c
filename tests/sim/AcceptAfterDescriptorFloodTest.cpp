// The simulator keeps serving after it ran out of file descriptors: with a low descriptor
// limit, a flood of connections makes accepting fail (EMFILE); once the flood is closed,
// a new client is served again.

#include "SimProcess.h"
#include "link/Commands.h"
#include "link/Link.h"
#include "link/SensorData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace kvox;

TEST(AcceptAfterDescriptorFloodTest, ServesANewClientOnceDescriptorsAreFree)
{
#ifdef _WIN32
    GTEST_SKIP() << "a descriptor limit (setrlimit) is Unix's: Windows has no per-process limit to run the simulator into";
#else
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime itself needs free descriptors (it probes memory through a pipe
    // before its type checks); with every descriptor taken it reports objects it cannot
    // probe as invalid and stops the simulator. The normal build runs this case.
    GTEST_SKIP() << "not meaningful under the sanitizers: their runtime needs free descriptors";
#endif
    test::SimProcess sim;
    sim.process().setChildProcessModifier([] {
        const rlimit limit{48, 48};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    ASSERT_TRUE(sim.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")})) << sim.output().toStdString();

    // More connections than the simulator has descriptors for.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 80; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, sim.tcpPort());
    }
    QElapsedTimer t;
    t.start();
    auto connected = [&] {
        int n = 0;
        for (const auto& s : flood)
            n += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    };
    while (connected() < 60 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(connected(), 60) << "the flood did not get through to the simulator";
    // Let the simulator run into its limit, then free everything.
    link::Link waiter;
    waiter.delayWithEvents(500);
    flood.clear();

    link::Link link;
    link::SensorData data;
    link::Commands commands(link, data);
    auto& st = link.state();
    st.CommType = link::kCommTcp;
    st.IpAddress = QStringLiteral("127.0.0.1");
    st.TcpPort = sim.tcpPort();
    // The listen queue still holds the flood's closed connections until the simulator has
    // accepted (and dropped) them; while it is full a new connection attempt can time out,
    // and a request may wait in the queue. Try again until the simulator serves, within 20 s.
    int echo = 0;
    QElapsedTimer serving;
    serving.start();
    while (echo != 1 && serving.elapsed() < 20000) {
        if (st.TcpConnected != 1 && link.ConnectTcp() != 1) {
            waiter.delayWithEvents(200);
            continue;
        }
        echo = commands.EchoCheck();
    }
    EXPECT_EQ(st.TcpConnected, 1) << st.StatusText.text().toStdString();
    EXPECT_EQ(echo, 1) << st.StatusText.text().toStdString() << "\n" << sim.output().toStdString();
    EXPECT_TRUE(sim.running());
#endif
}
