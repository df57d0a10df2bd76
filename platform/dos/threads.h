// What the layer's helper threads share: they take no signals, and the test suites can
// make every search, every listing and every text stream use them, over inputs of any
// size.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/api/api.h"

namespace ombrel::dos {

// Blocks every signal in the threads started meanwhile, so that signals (Ctrl-C) go
// to the thread that runs the commands, as they did before there were others.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// Starts `thread` (a std::thread or std::jthread that runs nothing) as a helper running
// `work(args...)`, with every signal blocked; false when the system gives no thread, and
// the caller then does the work itself.
template <class Thread, class Work, class... Args>
bool StartHelperThread(Thread& thread, Work&& work, Args&&... args) {
    const SignalsBlocked blocked;
    try {
        thread = Thread(std::forward<Work>(work), std::forward<Args>(args)...);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The test suites run once more with OMBREL_READ_AHEAD_ALWAYS set.
inline bool ReadAheadAlways() {
    static const bool always = std::getenv("OMBREL_READ_AHEAD_ALWAYS") != nullptr;
    return always;
}

// How many forks the process has made, its parents' included: a helper notes it when it
// is made and, when it differs later, knows it runs in the child of a fork, where the
// threads it started are not.
uint32_t ForksSoFar();

// For tests: start the attribute read-ahead however few the entries, and the listing
// read-ahead, in small batches, however short the directory (true), or as usual (false).
OMBPLAT_TESTING void ForceReadAhead(bool force);
bool ReadAheadForced();  // forced, or always

}  // namespace ombrel::dos
