#pragma once
// The user's terminal as the interactive commands of `kvoxdx-cli` see it: lines typed on
// standard input, whether a line (Enter) is waiting, and Ctrl+C. `StdTerminal` is the
// real one; tests give a scripted one.

#include <QString>
#include <optional>

namespace kvox::cli {

class CliTerminal {
public:
    virtual ~CliTerminal() = default;
    /// True when standard input is a terminal, so that a question can be answered.
    virtual bool canConfirm() const = 0;
    /// The next line without its line break; nothing at the end of input or on Ctrl+C.
    virtual std::optional<QString> readLine() = 0;
    /// True when a complete line is waiting or the input has ended (does not block); the
    /// line stays to be read (`readLine` gives nothing at the end of input).
    virtual bool lineWaiting() = 0;
    /// True once Ctrl+C was pressed.
    virtual bool interrupted() const = 0;
};

/// Standard input of the process. While one exists, Ctrl+C (SIGINT) is caught and only
/// recorded, so that the command can put the sensor back before it ends.
class StdTerminal : public CliTerminal {
public:
    StdTerminal();
    ~StdTerminal() override;
    StdTerminal(const StdTerminal&) = delete;
    StdTerminal& operator=(const StdTerminal&) = delete;

    bool canConfirm() const override;
    std::optional<QString> readLine() override;
    bool lineWaiting() override;
    bool interrupted() const override;

private:
    /// Reads what is available (waiting at most `timeoutMs`); false at the end of input.
    bool fill(int timeoutMs);
    QByteArray m_buffer;
    bool m_eof = false;
};

} // namespace kvox::cli
