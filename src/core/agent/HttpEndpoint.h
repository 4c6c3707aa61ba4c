#pragma once
// The agent's HTTP endpoint (/metrics, /status): a small HTTP/1.1 server over QTcpServer
// that no local client, careless or hostile, can use to take the agent's memory or its file
// descriptors.
//
// Requests:
// - The request line and the headers together are at most `kMaxHeadBytes`; a longer head is
//   answered 431 and the connection closed. Nothing beyond that is ever buffered: the socket
//   reads at most that much from the system at a time.
// - No request has a body: a Content-Length other than 0, or any Transfer-Encoding, is
//   answered 413 and the connection closed (the body is never read).
// - A malformed request line or header line, or a version other than HTTP/1.0 and HTTP/1.1,
//   is answered 400 and the connection closed.
// - Only GET and HEAD (HEAD: the same status and headers, no body); any other method is
//   answered 405 with "Allow: GET, HEAD" and the connection closed.
// - The path (the query is ignored) picks a route's handler; an unknown path is answered 404.
// Connections:
// - HTTP/1.1 stays open for the next request unless a request says "Connection: close";
//   HTTP/1.0 closes after the answer unless it says "Connection: keep-alive". Requests sent
//   ahead are answered in order, the next only once the answer before it was written.
// - A connection without a complete request (or whose answer is not taken) for `idleMs`
//   is closed.
// - At most `maxConnections` at once: a new connection beyond them closes the connection
//   that has been quiet the longest; with `maxConnections` 0 every connection is closed at
//   once. The listening socket's own queue holds connections the server has not taken yet.
//   A failed accept pauses taking connections for kAcceptRetryMs, never for good.
// - After an error answer the connection's input is read and thrown away for at most
//   `lingerMs` (so that the answer is not lost to a reset of the peer still sending), then
//   the connection closes.
//
// Threading: lives on the thread that created it and is driven by its event loop; the
// handlers run there.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;

namespace kvox::agent {

/// The longest request head (request line and headers) taken.
inline constexpr int kMaxHeadBytes = 8192;
/// After a failed accept (no descriptor left, say) the server listens again this much later.
inline constexpr int kAcceptRetryMs = 1000;
/// HTTP connections at most, whatever the descriptor limit allows.
inline constexpr int kMaxHttpConnections = 64;
/// Descriptors kept for the agent itself (Qt, the status client, the edge node, logs) and for
/// each sensor (its link, recording, spool segments, event log, broker client, thread).
inline constexpr int kReservedDescriptors = 64;
inline constexpr int kReservedDescriptorsPerSensor = 16;

/// The HTTP connections the agent may hold under an open-file limit of `openFileLimit` with
/// `sensors` sensors: what the reserve leaves, at most kMaxHttpConnections, never below 0.
int httpConnectionBudget(long long openFileLimit, int sensors);

class HttpEndpoint : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
    };
    using Handler = std::function<Response()>;

    struct Options {
        int maxConnections = kMaxHttpConnections;
        int idleMs = 10000;
        int lingerMs = 1000;
    };

    explicit HttpEndpoint(QObject* parent = nullptr);
    ~HttpEndpoint() override;

    /// Answers GET and HEAD of `path` (as "/metrics") with `handler`.
    void route(const QByteArray& path, Handler handler);
    /// Starts listening; false with `error` when the address cannot be bound.
    bool listen(const QHostAddress& address, uint16_t port, const Options& options, QString& error);
    /// Stops listening and closes every connection.
    void close();
    /// The port bound (useful with port 0).
    uint16_t port() const;
    /// Connections open now.
    int connectionCount() const;
    /// Accepts that failed (out of descriptors, say) since `listen`.
    int acceptFailures() const { return m_acceptFailures; }

    /// The reason phrase of the status codes the endpoint answers with.
    static QByteArray reasonPhrase(int status);

private:
    struct Connection;
    void takeConnections();
    void onReadable(Connection& c);
    /// Answers every complete request in the buffer (stops at an error or a pending write).
    void serve(Connection& c);
    void answer(Connection& c, const Response& r, bool head, bool keepAlive);
    void answerError(Connection& c, int status);
    void drop(Connection& c);
    void touch(Connection& c);

    QTcpServer* m_server = nullptr;
    int m_acceptFailures = 0;
    Options m_options;
    QHash<QByteArray, Handler> m_routes;
    std::vector<std::unique_ptr<Connection>> m_connections;
    quint64 m_clock = 0; ///< orders the connections' last activity
};

} // namespace kvox::agent
