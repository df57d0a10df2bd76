// The signal handlers of ombrel and the cancel state of the running command.
#include "shell/interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/dos/cancel.h"

namespace ombrel::shell {
namespace interrupts {
namespace {

std::atomic<int> g_received{0};
std::atomic<bool> g_ending{false};
std::atomic<bool> g_output_gone{false};
// A watched MODULEPROC call runs; a second signal while its cancel winds down ends the
// process.
std::atomic<bool> g_command_running{false};
// The handler writes a byte here, so that a wait that begins after the signal still
// sees it.
int g_wake[2] = {-1, -1};

extern "C" void OnSignal(int signal) {
    const int saved = errno;
    // The user asked once already and the command has not yet wound down: this one is
    // not to wait for it.
    if (g_command_running.load(std::memory_order_relaxed) && dos::CancelRequested()) {
        ::_exit(128 + signal);
    }
    g_received.store(signal, std::memory_order_relaxed);
    if (signal != SIGINT) g_ending.store(true, std::memory_order_relaxed);
    dos::RequestCancel();
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

void DrainWake() {
    char bytes[64];
    while (g_wake[0] >= 0 && ::read(g_wake[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

void Install() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // a read from the terminal returns EINTR
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) ::sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void OutputGone() {
    g_output_gone.store(true, std::memory_order_relaxed);
    dos::RequestCancel();
}

std::string_view CancelCause() {
    if (const int signal = Received(); signal != 0) return Name(signal);
    return g_output_gone.load(std::memory_order_relaxed) ? "SIGPIPE" : "";
}

int Received() {
    return g_received.load(std::memory_order_relaxed);
}

bool Ending() {
    return g_ending.load(std::memory_order_relaxed);
}

void Forget() {
    if (Ending() || g_output_gone.load(std::memory_order_relaxed)) return;
    g_received.store(0, std::memory_order_relaxed);
    DrainWake();
    dos::ClearCancel();
}

bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    while (true) {
        if (Received() != 0) return false;
        const int ready = ::poll(fds, g_wake[0] >= 0 ? 2 : 1, -1);
        if (Received() != 0) return false;
        if (ready < 0 && errno != EINTR) return true;  // let the read report it
        if (ready > 0 && (fds[0].revents != 0)) return true;
    }
}

std::string_view Name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "";
    }
}

}  // namespace interrupts

RunningCommand* RunningCommand::active_ = nullptr;

RunningCommand::RunningCommand(Trace& trace) : trace_(trace) {
    active_ = this;
    interrupts::g_command_running.store(true, std::memory_order_relaxed);
}

RunningCommand::~RunningCommand() {
    interrupts::g_command_running.store(false, std::memory_order_relaxed);
    Cancelled();  // a cancel that came after the last event is still recorded
    active_ = nullptr;
}

bool RunningCommand::Cancelled() {
    if (active_ == nullptr || !dos::CancelRequested()) return false;
    if (!active_->recorded_) {
        active_->recorded_ = true;
        active_->trace_.Cancel(interrupts::CancelCause());
    }
    return true;
}

}  // namespace ombrel::shell
