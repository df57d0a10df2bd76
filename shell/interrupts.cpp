// The signal handlers of ombrel and the cancel state of the running command.
#include "shell/interrupts.h"

#include <signal.h>

#include <atomic>

#include "platform/cancel.h"

namespace ombrel::shell {
namespace interrupts {
namespace {

std::atomic<int> g_received{0};
std::atomic<bool> g_ending{false};

extern "C" void OnSignal(int signal) {
    g_received.store(signal, std::memory_order_relaxed);
    if (signal != SIGINT) g_ending.store(true, std::memory_order_relaxed);
    dos::RequestCancel();
}

}  // namespace

void Install() {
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

int Received() {
    return g_received.load(std::memory_order_relaxed);
}

bool Ending() {
    return g_ending.load(std::memory_order_relaxed);
}

void Forget() {
    if (Ending()) return;
    g_received.store(0, std::memory_order_relaxed);
    dos::ClearCancel();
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
}

RunningCommand::~RunningCommand() {
    Cancelled();  // a cancel that came after the last event is still recorded
    active_ = nullptr;
}

bool RunningCommand::Cancelled() {
    if (active_ == nullptr || !dos::CancelRequested()) return false;
    if (!active_->recorded_) {
        active_->recorded_ = true;
        active_->trace_.Cancel(interrupts::Name(interrupts::Received()));
    }
    return true;
}

}  // namespace ombrel::shell
