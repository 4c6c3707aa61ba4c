// The agent's HTTP endpoint in-process, over real TCP on loopback: a table of requests and
// their answers (limits, methods, versions, bodies), connections kept or closed as asked,
// idle ones timed out, the connection cap making room for a new client, and the
// descriptor budget.

#include "agent/HttpEndpoint.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using kvox::agent::HttpEndpoint;

namespace {

struct Served {
    std::unique_ptr<HttpEndpoint> http = std::make_unique<HttpEndpoint>();
    int calls = 0;

    bool start(const HttpEndpoint::Options& options = {})
    {
        http->route("/metrics", [this] {
            ++calls;
            return HttpEndpoint::Response{200, "text/plain", "m 1\n"};
        });
        QString error;
        return http->listen(QHostAddress::LocalHost, 0, options, error);
    }
};

/// Sends `request` on a new connection and collects what comes back until the server closes
/// the connection or `ms` pass (while the event loop serves the endpoint).
struct Exchange {
    QByteArray reply;
    bool closed = false;
};

Exchange exchange(uint16_t port, const QByteArray& request, int ms = 5000)
{
    QTcpSocket s;
    Exchange e;
    QObject::connect(&s, &QTcpSocket::connected, [&] { s.write(request); });
    QObject::connect(&s, &QTcpSocket::disconnected, [&] { e.closed = true; });
    s.connectToHost(QHostAddress::LocalHost, port);
    QDeadlineTimer deadline(ms);
    while (!e.closed && !deadline.hasExpired()) {
        QTest::qWait(5);
        e.reply += s.readAll();
    }
    e.reply += s.readAll();
    s.disconnect(); // the socket's end is not the server's close
    return e;
}

int statusOf(const QByteArray& reply)
{
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace

TEST(HttpEndpoint, EveryRequestGetsItsAnswerAndFaultyOnesClose)
{
    Served served;
    ASSERT_TRUE(served.start());
    const QByteArray longHeader = "X-Fill: " + QByteArray(kvox::agent::kMaxHeadBytes, 'a') + "\r\n";
    struct Case {
        QByteArray request;
        int status;
        bool closes;
        bool body; ///< the route's body follows the head
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.0\r\n\r\n", 200, true, true},
        {"GET /metrics?x=1 HTTP/1.0\r\nHost: a\r\n\r\n", 200, true, true},
        {"GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n", 200, true, true},
        {"GET /metrics HTTP/1.0\n\n", 200, true, true},
        {"HEAD /metrics HTTP/1.0\r\n\r\n", 200, true, false},
        {"GET /metrics HTTP/1.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 200, true, true},
        {"GET /nothing HTTP/1.0\r\n\r\n", 404, true, false},
        {"GET /metrics HTTP/1.1\r\n" + longHeader + "\r\n", 431, true, false},
        {"GET /" + QByteArray(kvox::agent::kMaxHeadBytes, 'p') + " HTTP/1.1\r\n\r\n", 431, true, false},
        {"GET /metrics HTTP/1.1\r\n" + longHeader, 431, true, false}, // never ends: too long all the same
        {"GET /metrics HTTP/1.1\r\nContent-Length: 300000000\r\n\r\n", 413, true, false},
        {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 413, true, false},
        {"POST /metrics HTTP/1.1\r\n\r\n", 405, true, false},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", 405, true, false},
        {"OPTIONS * HTTP/1.1\r\n\r\n", 405, true, false},
        {"GET metrics HTTP/1.1\r\n\r\n", 400, true, false},
        {"GET /metrics HTTP/2.0\r\n\r\n", 400, true, false},
        {"GET /metrics\r\n\r\n", 400, true, false},
        {"GET  /metrics HTTP/1.1\r\n\r\n", 400, true, false},
        {"GET /metrics HTTP/1.1\r\nno colon\r\n\r\n", 400, true, false},
        {"GET /metrics HTTP/1.1\r\nBad Name: x\r\n\r\n", 400, true, false},
        {"GET /metrics HTTP/1.1\r\nContent-Length: many\r\n\r\n", 400, true, false},
    };
    for (const Case& c : cases) {
        const Exchange e = exchange(served.http->port(), c.request);
        const std::string what = c.request.left(60).toStdString();
        EXPECT_EQ(statusOf(e.reply), c.status) << what << "\n" << e.reply.left(200).toStdString();
        EXPECT_EQ(e.closed, c.closes) << what;
        EXPECT_EQ(e.reply.endsWith("\r\n\r\nm 1\n"), c.body) << what << "\n" << e.reply.left(200).toStdString();
        if (c.status == 405) {
            EXPECT_TRUE(e.reply.contains("\r\nAllow: GET, HEAD\r\n")) << what;
        }
        if (c.request.startsWith("HEAD")) {
            EXPECT_TRUE(e.reply.contains("\r\nContent-Length: 4\r\n")) << e.reply.toStdString();
        }
    }
    EXPECT_TRUE(waitFor([&] { return served.http->connectionCount() == 0; }, 5000));
}

TEST(HttpEndpoint, KeepsAnHttp11ConnectionForTheNextRequestsAndAnswersThemInOrder)
{
    Served served;
    ASSERT_TRUE(served.start());
    // Two requests at once, then a third after the answers: one connection for all.
    const Exchange e = exchange(served.http->port(),
                                "GET /metrics HTTP/1.1\r\n\r\nHEAD /metrics HTTP/1.1\r\n\r\n"
                                "GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                                1000);
    EXPECT_FALSE(e.closed);
    EXPECT_EQ(e.reply.count("HTTP/1.1 200 OK\r\n"), 3) << e.reply.toStdString();
    EXPECT_EQ(e.reply.count("m 1\n"), 2) << e.reply.toStdString();
    EXPECT_EQ(served.calls, 3);
}

TEST(HttpEndpoint, AnIdleConnectionIsClosed)
{
    Served served;
    HttpEndpoint::Options options;
    options.idleMs = 300;
    ASSERT_TRUE(served.start(options));
    QTcpSocket quiet;
    quiet.connectToHost(QHostAddress::LocalHost, served.http->port());
    ASSERT_TRUE(waitFor([&] { return served.http->connectionCount() == 1; }, 5000));
    quiet.write("GET /metr"); // half a request, then nothing
    ASSERT_TRUE(waitFor([&] { return quiet.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(served.http->connectionCount(), 0);
    EXPECT_EQ(served.calls, 0);
}

TEST(HttpEndpoint, ANewClientBeyondTheCapClosesTheQuietestConnection)
{
    Served served;
    HttpEndpoint::Options options;
    options.maxConnections = 4;
    ASSERT_TRUE(served.start(options));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, served.http->port());
    }
    ASSERT_TRUE(waitFor(
        [&] {
            return std::count_if(idle.begin(), idle.end(), [](const auto& s) {
                       return s->state() == QAbstractSocket::UnconnectedState;
                   }) == 6;
        },
        5000));
    EXPECT_EQ(served.http->connectionCount(), 4);
    // The first six made room for the later ones; a scraper still gets its answer.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(idle[static_cast<std::size_t>(i)]->state(), QAbstractSocket::UnconnectedState) << i;
    const Exchange e = exchange(served.http->port(), "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(statusOf(e.reply), 200);
    EXPECT_LE(served.http->connectionCount(), 4);
}

TEST(HttpEndpoint, NoConnectionsWhenTheBudgetIsSpent)
{
    Served served;
    HttpEndpoint::Options options;
    options.maxConnections = 0;
    ASSERT_TRUE(served.start(options));
    const Exchange e = exchange(served.http->port(), "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(e.closed);
    EXPECT_TRUE(e.reply.isEmpty());
    EXPECT_EQ(served.calls, 0);
}

TEST(HttpEndpoint, AnAcceptThatFoundNoDescriptorIsTriedAgain)
{
    Served served;
    ASSERT_TRUE(served.start());
    // A client in another process, which connects when told to (this process will have no
    // descriptor to spare for one of its own).
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import socket, sys\nsys.stdin.readline()\n"
                                 "s = socket.create_connection(('127.0.0.1', %1), timeout=20)\n"
                                 "s.sendall(b'GET /metrics HTTP/1.0\\r\\n\\r\\n')\n"
                                 "print(s.recv(100).decode().split('\\r\\n')[0])\n")
                      .arg(served.http->port())});
    ASSERT_TRUE(client.waitForStarted(5000));
    // Every descriptor number below the limit taken: the server's accept fails.
    const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers{base};
    for (int fd = ::dup(base); fd >= 0; fd = ::dup(base))
        fillers.push_back(fd);
    client.write("go\n");
    client.waitForBytesWritten(2000);
    // Descriptors stay taken until the server's accept has failed for want of one.
    const bool failed = waitFor([&] { return served.http->acceptFailures() > 0; }, 20000);
    for (const int fd : fillers)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(failed) << "the server's accept never ran out of descriptors";
    // The endpoint lives on this thread: its event loop runs while the client is awaited.
    ASSERT_TRUE(waitFor([&] { return client.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(client.readAllStandardOutput().trimmed(), QByteArray("HTTP/1.1 200 OK"))
        << client.readAllStandardError().toStdString();
}

TEST(HttpEndpoint, TheDescriptorReserveComesBeforeHttp)
{
    using kvox::agent::httpConnectionBudget;
    using kvox::agent::kMaxHttpConnections;
    EXPECT_EQ(httpConnectionBudget(1024, 1), kMaxHttpConnections);
    EXPECT_EQ(httpConnectionBudget(65536, 256), kMaxHttpConnections);
    // 1024 - 64 - 16 * 58 = 32
    EXPECT_EQ(httpConnectionBudget(1024, 58), 32);
    EXPECT_EQ(httpConnectionBudget(1024, 256), 0);
    EXPECT_EQ(httpConnectionBudget(0, 0), 0);
}
