#include "CliInterrupt.h"

#include "util/StopSignal.h"

#include <QObject>
#include <csignal>
#include <cstdlib>

namespace kvox::cli {

struct InterruptGuard::Private {
    util::StopSignal stop;
};

InterruptGuard::InterruptGuard(std::function<void()> onInterrupt)
    : d(std::make_unique<Private>())
{
    QObject::connect(&d->stop, &util::StopSignal::requested, std::move(onInterrupt));
}

InterruptGuard::~InterruptGuard() = default;

bool InterruptGuard::interrupted() const
{
    return util::StopSignal::pending();
}

int InterruptGuard::signal() const
{
    return util::StopSignal::lastSignal();
}

void endAsInterrupted(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal); // where the default action does not end the process
}

} // namespace kvox::cli
