#pragma once
// Requests from outside the program to stop it, delivered through the event loop, so that
// the program ends the way its own stop does (loops end, files are synced, the sensor is
// put back).
//
// Unix (StopSignal_unix.cpp): SIGINT and SIGTERM. The handler sets the flag and writes one
// byte into a socket pair, whose other end a notifier watches.
// Windows (StopSignal_win.cpp): the console control handler: Ctrl+C, Ctrl+Break, closing
// the console window, logging off and shutting down. The handler runs on a thread of the
// system's: it sets the flag and posts `requested` to the object's thread. When the console
// closes or the session ends, Windows ends the process as soon as the handler returns, so
// the handler then waits until the object is destroyed (the program has finished its
// stop), at most `kCloseGraceMs` (the system allows 5 s). A program without a console (the
// GUI) gets none of these: its window's close is the stop.
//
// Contract: one object at a time, made in the thread whose event loop shall deliver
// `requested`; the handlers are installed for the object's life and the previous ones put
// back when it goes. `pending()` is set the moment a request arrives, before the event
// loop delivers `requested`, for loops that check between exchanges.

#include <QObject>

namespace kvox::util {

class StopSignal : public QObject {
    Q_OBJECT
public:
    static constexpr int kCloseGraceMs = 4000;

    /// `restartCalls` (Unix): system calls interrupted by the signal are restarted
    /// (SA_RESTART); false lets a blocking call return at once (EINTR).
    explicit StopSignal(QObject* parent = nullptr, bool restartCalls = true);
    ~StopSignal() override;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    /// True once a request arrived while this object lives.
    static bool pending();
    /// The signal of the last request (SIGINT or SIGTERM; Windows: SIGINT for every console
    /// event), 0 while none is pending: what a command-line program ends by afterwards.
    static int lastSignal();

signals:
    /// A request to stop arrived (once per request).
    void requested();

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace kvox::util
