/*
 * Serves a small HTTP/1.x endpoint for GET and HEAD over QTcpServer. Each accepted socket gets a
 * Connection holding a byte buffer and one timer. Bytes flow from readyRead through onReadable to
 * serve, which finds the head with headEnd, checks it with parseHead, and answers from the route
 * table or with an error. A connection handles one request at a time: the next is read only after
 * bytesWritten shows the answer fully sent. Every way out goes through drop, which removes the
 * connection and defers the socket's deletion.
 */
#include "agent/HttpEndpoint.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>

namespace kvox::agent {

// The descriptors left after the fixed reserve and the per-sensor reserve, clamped to
// 0..kMaxHttpConnections. For example, an open-file limit of L with 3 sensors leaves L −
// kReservedDescriptors − 3·kReservedDescriptorsPerSensor. A result of 0 or less gives 0.
int httpConnectionBudget(long long openFileLimit, int sensors)
{
    const long long left =
        openFileLimit - kReservedDescriptors - static_cast<long long>(kReservedDescriptorsPerSensor) * sensors;
    return static_cast<int>(std::clamp<long long>(left, 0, kMaxHttpConnections));
}

namespace {

struct Request {
    int error = 0; ///< the status to answer with when the request cannot be served
    QByteArray method;
    QByteArray path;
    bool keepAlive = true;
};

bool isToken(const QByteArray& s)
{
    // A token is non-empty and holds only bytes 33..126 that are none of these separators.
    static const char* const kSeparators = "()<>@,;:\\\"/[]?={} \t";
    if (s.isEmpty())
        return false;
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127 ||
            std::strchr(kSeparators, c))
            return false;
    return true;
}

/// The request of a complete head (without the blank line that ends it).
Request parseHead(const QByteArray& head)
{
    Request r;
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // Blank lines before the request line are skipped. A head holding nothing else is a 400.
    while (!lines.isEmpty() && lines.front().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty()) {
        r.error = 400;
        return r;
    }
    const QList<QByteArray> parts = lines.front().split(' ');
    // The request line needs exactly three parts split on single spaces, a token method, and a
    // target starting with "/" or equal to "*". Two spaces in a row make four parts and a 400.
    if (parts.size() != 3 || !isToken(parts[0]) || (!parts[1].startsWith('/') && parts[1] != "*")) {
        r.error = 400;
        return r;
    }
    r.method = parts[0];
    // The query is dropped for routing: "/metrics?x=1" becomes "/metrics".
    r.path = parts[1].left(parts[1].indexOf('?') < 0 ? parts[1].size() : parts[1].indexOf('?'));
    const QByteArray& version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        r.error = 400;
        return r;
    }
    // HTTP/1.1 keeps the connection open by default and HTTP/1.0 closes it. A Connection header
    // below can change either.
    r.keepAlive = version == "HTTP/1.1";
    bool body = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        const qsizetype colon = l.indexOf(':');
        // Every header line needs a token name before its first colon. A line without a colon, or
        // with a space in the name, gives 400.
        if (colon <= 0 || !isToken(l.left(colon))) {
            r.error = 400;
            return r;
        }
        const QByteArray name = l.left(colon).toLower();
        const QByteArray value = l.mid(colon + 1).trimmed();
        // Content-Length must parse as an unsigned number, or the answer is 400. Any non-zero
        // value means a body.
        if (name == "content-length") {
            bool ok = false;
            const qulonglong n = value.toULongLong(&ok);
            if (!ok) {
                r.error = 400;
                return r;
            }
            body = body || n != 0;
        } else if (name == "transfer-encoding") {
            // Any Transfer-Encoding counts as a body, whatever its value.
            body = true;
        } else if (name == "connection") {
            // Options are checked in order, so in "keep-alive, close" the last one wins and the
            // connection closes.
            for (const QByteArray& option : value.toLower().split(',')) {
                if (option.trimmed() == "close")
                    r.keepAlive = false;
                else if (option.trimmed() == "keep-alive")
                    r.keepAlive = true;
            }
        }
    }
    // A body is refused before the method is checked, so a POST with a body gets 413 and a POST
    // without one gets 405.
    if (body)
        r.error = 413;
    else if (r.method != "GET" && r.method != "HEAD")
        r.error = 405;
    return r;
}

/// The end of the head in `buffer` (the index after its blank line), or -1.
qsizetype headEnd(const QByteArray& buffer, qsizetype& headLength)
{
    // Lines may end in CR LF or LF alone; leading blank lines before the request line are skipped.
    qsizetype start = 0;
    while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n'))
        ++start;
    // Looks for a line feed followed by an optional CR and another line feed. For "GET /
    // HTTP/1.1\r\n\r\n", the first line feed is at 15 and its CR LF follows, so headLength is 15
    // and the return is 18. The CR kept at 14 is removed by parseHead.
    for (qsizetype i = buffer.indexOf('\n', start); i >= 0; i = buffer.indexOf('\n', i + 1)) {
        qsizetype next = i + 1;
        if (next < buffer.size() && buffer[next] == '\r')
            ++next;
        if (next < buffer.size() && buffer[next] == '\n') {
            headLength = i;
            return next + 1;
        }
    }
    return -1;
}

} // namespace

struct HttpEndpoint::Connection {
    QTcpSocket* socket = nullptr;
    QTimer* timer = nullptr; ///< idle timeout, then the linger after an error answer (the socket's child)
    QByteArray buffer;
    // Set from m_clock, a counter that orders activity. It is not a time.
    quint64 lastActivity = 0;
    bool closing = false;   ///< an error was answered: input is thrown away until the close
    bool finishing = false; ///< closes once the answer is written
};

HttpEndpoint::HttpEndpoint(QObject* parent)
    : QObject(parent)
{
}

HttpEndpoint::~HttpEndpoint()
{
    close();
}

void HttpEndpoint::route(const QByteArray& path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

bool HttpEndpoint::listen(const QHostAddress& address, uint16_t port, const Options& options, QString& error)
{
    close();
    m_options = options;
    // The server is a child of this object. close() deletes it explicitly.
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &HttpEndpoint::takeConnections);
    // A failed accept (out of descriptors, say) pauses the listening socket: it takes
    // connections again a second later rather than never.
    m_acceptFailures = 0;
    connect(m_server, &QTcpServer::acceptError, this, [this] {
        ++m_acceptFailures;
        // The lambda keeps the server it was made for, and m_server as context stops it from
        // running once that server is deleted.
        QTimer::singleShot(kAcceptRetryMs, m_server, [server = m_server] { server->resumeAccepting(); });
    });
    if (!m_server->listen(address, port)) {
        error = m_server->errorString();
        // A server that failed to listen is removed, so port() reports 0.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

void HttpEndpoint::close()
{
    // drop erases the connection it is given, so taking the front each time empties the list.
    while (!m_connections.empty())
        drop(*m_connections.front());
    delete m_server;
    m_server = nullptr;
}

uint16_t HttpEndpoint::port() const
{
    // 0 while not listening. After listening on port 0 this is the port actually chosen.
    return m_server ? m_server->serverPort() : 0;
}

int HttpEndpoint::connectionCount() const
{
    return static_cast<int>(m_connections.size());
}

QByteArray HttpEndpoint::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

void HttpEndpoint::takeConnections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        // A limit of 0 or less refuses every connection at once.
        if (m_options.maxConnections <= 0) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // At the limit, one connection is dropped first. A closing one goes before any other;
        // among equals, the one with the smallest lastActivity goes.
        if (static_cast<int>(m_connections.size()) >= m_options.maxConnections) {
            // The connection quiet the longest (those closing after an error first) makes room.
            const auto quiet = std::min_element(m_connections.begin(), m_connections.end(),
                                                [](const auto& a, const auto& b) {
                                                    if (a->closing != b->closing)
                                                        return a->closing;
                                                    return a->lastActivity < b->lastActivity;
                                                });
            drop(**quiet);
        }
        auto c = std::make_unique<Connection>();
        Connection* raw = c.get();
        raw->socket = socket;
        // The socket's own buffer holds at most one head's worth, like c.buffer.
        socket->setReadBufferSize(kMaxHeadBytes);
        // The timer is a child of the socket, so it is deleted with the socket.
        raw->timer = new QTimer(socket);
        raw->timer->setSingleShot(true);
        connect(raw->timer, &QTimer::timeout, this, [this, raw] { drop(*raw); });
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadable(*raw); });
        // Runs once the written bytes are sent. A closing connection shuts its write side and
        // lingers. A finishing one is dropped. Otherwise serve takes the next request already
        // waiting in the buffer.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] {
            touch(*raw);
            if (raw->socket->bytesToWrite() > 0)
                return;
            if (raw->closing) {
                // The answer is out: no more from our side; the peer's input is drained until
                // it closes or the linger ends.
                ::shutdown(static_cast<int>(raw->socket->socketDescriptor()), SHUT_WR);
                raw->timer->start(m_options.lingerMs);
            } else if (raw->finishing) {
                drop(*raw);
            } else {
                serve(*raw);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { drop(*raw); });
        m_connections.push_back(std::move(c));
        touch(*raw);
        // Bytes that arrived before the signals were connected are handled now, since readyRead
        // may not fire for them again.
        if (socket->bytesAvailable() > 0)
            onReadable(*raw);
    }
}

void HttpEndpoint::touch(Connection& c)
{
    // The idle timer restarts on activity. A closing connection keeps the timer answerError and
    // the linger set.
    c.lastActivity = ++m_clock;
    if (!c.closing)
        c.timer->start(m_options.idleMs);
}

void HttpEndpoint::onReadable(Connection& c)
{
    if (c.closing) {
        // After an error answer, input is only discarded.
        c.socket->skip(c.socket->bytesAvailable());
        return;
    }
    touch(c);
    serve(c);
}

void HttpEndpoint::serve(Connection& c)
{
    // One answer at a time: the loop stops while the last answer is still being written, and
    // bytesWritten calls serve again.
    while (!c.closing && !c.finishing && c.socket->bytesToWrite() == 0) {
        // Never more than one head's worth is kept: the socket's own buffer is capped alike.
        if (const qint64 room = kMaxHeadBytes + 4 - c.buffer.size(); room > 0 && c.socket->bytesAvailable() > 0)
            c.buffer += c.socket->read(room);
        qsizetype headLength = 0;
        const qsizetype end = headEnd(c.buffer, headLength);
        if (end < 0) {
            // No end of head yet: wait for more bytes, unless more than kMaxHeadBytes are already
            // held, which gives 431.
            if (c.buffer.size() > kMaxHeadBytes)
                answerError(c, 431);
            return;
        }
        if (headLength > kMaxHeadBytes) {
            answerError(c, 431);
            return;
        }
        const Request r = parseHead(c.buffer.left(headLength));
        // Only the consumed head is removed. A pipelined request behind it stays in the buffer for
        // the next turn of the loop.
        c.buffer.remove(0, end);
        if (r.error != 0) {
            answerError(c, r.error);
            return;
        }
        // Routes match the path exactly, without the query. Any other path gets 404.
        const auto route = m_routes.constFind(r.path);
        const Response response = route == m_routes.cend()
                                      ? Response{404, "text/plain; charset=utf-8", "not found\n"}
                                      : (*route)();
        answer(c, response, r.method == "HEAD", r.keepAlive);
    }
}

void HttpEndpoint::answer(Connection& c, const Response& r, bool head, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
    if (!r.contentType.isEmpty())
        out += "Content-Type: " + r.contentType + "\r\n";
    // Content-Length is the body's size even for HEAD, where the body itself is left out.
    out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    if (r.status == 405)
        out += "Allow: GET, HEAD\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head)
        out += r.body;
    // Without keep-alive, the connection is dropped once this answer is fully written.
    c.finishing = !keepAlive;
    c.socket->write(out);
}

void HttpEndpoint::answerError(Connection& c, int status)
{
    // From here on, input is discarded, the buffer is emptied, and the answer always says
    // "Connection: close".
    c.closing = true;
    c.buffer.clear();
    c.timer->stop();
    answer(c, {status, "text/plain; charset=utf-8", reasonPhrase(status).toLower() + '\n'}, false, false);
    // Should the answer never be taken, the linger's end closes the connection all the same.
    c.timer->start(m_options.idleMs);
    c.socket->skip(c.socket->bytesAvailable());
}

void HttpEndpoint::drop(Connection& c)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [&](const auto& p) { return p.get() == &c; });
    // Already dropped, for example by the timer and then by disconnected: nothing to do.
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(*it);
    m_connections.erase(it);
    // Called from the socket's and the timer's own signals: both go later, with the socket.
    owned->timer->stop();
    // The signals to this object are cut first, so no lambda holding the freed Connection pointer
    // can run again.
    owned->timer->disconnect(this);
    QTcpSocket* socket = owned->socket;
    socket->disconnect(this);
    socket->abort();
    // The socket may be inside one of its own signals, so it is deleted later rather than at once.
    // Its timer goes with it.
    socket->deleteLater();
}

} // namespace kvox::agent
