// Directory watches: every kind of change made in the directory shows in Changed as
// soon as the call that made it has returned, with the completion ring and without it,
// asked by the thread that set the watch, by another one, and by a forked child; any
// number of them at once, in the process's one inotify instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/watch/poll_ring.h"
#include "platform/dos/watch/watches.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

using test::TempDir;

struct Change {
    const char* what;
    std::function<void(const TempDir&)> make;
};

std::vector<Change> Changes() {
    return {
        {"created", [](const TempDir& d) { d.WriteFile("new.txt", ""); }},
        {"deleted", [](const TempDir& d) { ASSERT_EQ(0, ::unlink(d.Host("a.txt").c_str())); }},
        {"renamed",
         [](const TempDir& d) {
             ASSERT_EQ(0, ::rename(d.Host("a.txt").c_str(), d.Host("b.txt").c_str()));
         }},
        {"written",
         [](const TempDir& d) {
             const int fd = ::open(d.Host("a.txt").c_str(), O_WRONLY | O_APPEND);
             ASSERT_LE(0, fd);
             ASSERT_EQ(1, ::write(fd, "x", 1));  // no close: the write alone must show
         }},
        {"truncated",
         [](const TempDir& d) { ASSERT_EQ(0, ::truncate(d.Host("a.txt").c_str(), 0)); }},
        {"chmod", [](const TempDir& d) { d.Chmod("a.txt", 0444); }},
        {"attribute", [](const TempDir& d) { d.SetDosAttrib("a.txt", "0x2"); }},
        {"time", [](const TempDir& d) { d.SetModified("a.txt", 400000000); }},
        {"directory made", [](const TempDir& d) { d.MakeDir("sub"); }},
    };
}

class Watch : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ForceWatchWithoutRing(!GetParam()); }
    void TearDown() override { ForceWatchWithoutRing(false); }

    // A directory holding a.txt, opened, and a watch on it.
    struct Watched {
        TempDir dir;
        int fd = -1;
        std::unique_ptr<DirectoryWatch> watch;
        Watched() {
            dir.WriteFile("a.txt", "abc");
            fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            watch = DirectoryWatch::Start(fd);
        }
        ~Watched() { ::close(fd); }
    };
};

TEST_P(Watch, EachChangeShowsOnceItsCallReturned) {
    for (const Change& change : Changes()) {
        Watched w;
        ASSERT_NE(nullptr, w.watch) << change.what;
        if (GetParam() && !w.watch->Ringing()) GTEST_SKIP() << "this kernel gives no io_uring";
        if (!GetParam()) {
            EXPECT_FALSE(w.watch->Ringing());
        }
        EXPECT_FALSE(w.watch->Changed()) << change.what << ": nothing happened yet";
        EXPECT_FALSE(w.watch->Changed()) << change.what << ": asked twice";
        change.make(w.dir);
        EXPECT_TRUE(w.watch->Changed()) << change.what;
        EXPECT_TRUE(w.watch->Changed()) << change.what << ": it stays changed";
    }
}

TEST_P(Watch, ReadingDoesNotCountAsAChange) {
    Watched w;
    ASSERT_NE(nullptr, w.watch);
    EXPECT_EQ("abc", w.dir.ReadFile("a.txt"));
    struct stat st {};
    EXPECT_EQ(0, ::stat(w.dir.Host("a.txt").c_str(), &st));
    EXPECT_FALSE(w.watch->Changed());
}

TEST_P(Watch, AChangeMadeBeforeTheWatchIsNotNews) {
    TempDir dir;
    dir.WriteFile("a.txt", "abc");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto watch = DirectoryWatch::Start(fd);
    ASSERT_NE(nullptr, watch);
    EXPECT_FALSE(watch->Changed());
    ::close(fd);
}

// A change by another thread, which then tells this one through a join; asked by this
// thread and by another one.
TEST_P(Watch, ChangesOfOtherThreadsShowToEveryThread) {
    for (const bool ask_elsewhere : {false, true}) {
        Watched w;
        ASSERT_NE(nullptr, w.watch);
        std::thread([&] { w.dir.Chmod("a.txt", 0444); }).join();
        bool changed = false;
        if (ask_elsewhere) {
            std::thread([&] { changed = w.watch->Changed(); }).join();
        } else {
            changed = w.watch->Changed();
        }
        EXPECT_TRUE(changed) << (ask_elsewhere ? "asked by another thread" : "asked by this one");
    }
}

// A change by another thread that tells this one through memory alone: this thread
// makes no system call between learning of the change and asking.
TEST_P(Watch, ChangesToldThroughMemoryAloneShow) {
    for (int round = 0; round < 100; ++round) {
        Watched w;
        ASSERT_NE(nullptr, w.watch);
        std::atomic<bool> made{false};
        std::thread changer([&] {
            w.dir.Chmod("a.txt", round % 2 == 0 ? 0444 : 0644);
            made.store(true, std::memory_order_release);
        });
        while (!made.load(std::memory_order_acquire)) {
        }
        const bool changed = w.watch->Changed();
        changer.join();
        ASSERT_TRUE(changed) << "round " << round;
    }
}

TEST_P(Watch, AForkedChildSeesItsOwnChanges) {
    Watched w;
    ASSERT_NE(nullptr, w.watch);
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        const bool before = w.watch->Changed();
        w.dir.Chmod("a.txt", 0444);
        const bool after = w.watch->Changed();
        ::_exit(!before && after ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(w.watch->Changed()) << "the child's change shows here too";
}

size_t OpenDescriptors() {
    return test::EntriesIn("/proc/self/fd");
}

// Every watch lives in the process's one instance: watches, however many, open no
// descriptor of their own, and leave none behind.
TEST_P(Watch, WatchesOpenNoDescriptorsOfTheirOwn) {
    TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto first = DirectoryWatch::Start(fd);  // the instance, and the ring, are there now
    ASSERT_NE(nullptr, first);
    (void)first->Changed();
    const size_t before = OpenDescriptors();
    {
        std::vector<std::unique_ptr<DirectoryWatch>> watches;
        for (int i = 0; i < 20; ++i) {
            watches.push_back(DirectoryWatch::Start(fd));
            ASSERT_NE(nullptr, watches.back());
            (void)watches.back()->Changed();
        }
        EXPECT_EQ(before, OpenDescriptors()) << "while 21 watches live";
    }
    EXPECT_EQ(before, OpenDescriptors()) << "after them";
    ::close(fd);
}

// Far more watches than any fixed number live at once, each on a directory of its own,
// and each sees the change made in its directory and no other.
TEST_P(Watch, ManyWatchesAtOnceEachSeeTheirOwnChanges) {
    constexpr int kWatches = 100;
    std::vector<std::unique_ptr<Watched>> all;
    for (int i = 0; i < kWatches; ++i) {
        all.push_back(std::make_unique<Watched>());
        ASSERT_NE(nullptr, all.back()->watch) << "watch " << i;
    }
    for (int i = 0; i < kWatches; ++i) {
        EXPECT_FALSE(all[static_cast<size_t>(i)]->watch->Changed()) << "watch " << i;
    }
    for (int i = 0; i < kWatches; i += 2) all[static_cast<size_t>(i)]->dir.Chmod("a.txt", 0444);
    for (int i = 0; i < kWatches; ++i) {
        EXPECT_EQ(i % 2 == 0, all[static_cast<size_t>(i)]->watch->Changed()) << "watch " << i;
    }
}

// A directory the held steps watch for names alone is watched for everything while a
// watch wants that, and the names user still sees only names.
TEST_P(Watch, ADirectoryWatchedForNamesAlsoShowsWritesToAWatchOfIt) {
    TempDir dir;
    dir.WriteFile("a.txt", "abc");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::shared_ptr<Watches> watches = Watches::Get();
    ASSERT_NE(nullptr, watches);
    const int names = watches->Add(fd, WatchFor::kNames);
    ASSERT_LE(0, names);
    std::vector<std::string> renamed;
    const auto take = [&] {
        renamed.clear();
        return watches->TakeNameChanges(
            [&](int watch, std::string_view name) {
                if (watch == names) renamed.emplace_back(name);
            });
    };
    EXPECT_TRUE(take());
    for (const int round : {1, 2}) {  // the second time after the first watch went
        auto watch = DirectoryWatch::Start(fd);
        ASSERT_NE(nullptr, watch);
        EXPECT_FALSE(watch->Changed()) << "round " << round;
        const int out = ::open(dir.Host("a.txt").c_str(), O_WRONLY | O_APPEND);
        ASSERT_LE(0, out);
        ASSERT_EQ(1, ::write(out, "x", 1));
        EXPECT_TRUE(watch->Changed()) << "round " << round << ": the write shows";
        ::close(out);
        EXPECT_TRUE(take());
        EXPECT_TRUE(renamed.empty()) << "round " << round << ": a write is no name change";
    }
    ASSERT_EQ(0, ::rename(dir.Host("a.txt").c_str(), dir.Host("b.txt").c_str()));
    EXPECT_TRUE(take());
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), renamed);
    watches->Remove(names, WatchFor::kNames);
    ::close(fd);
}

// The ring that holds the inotify instance to the end: the file of a descriptor it holds
// stays open after the descriptor is closed, and goes once the ring is closed. A pipe
// shows it: its reader sees the end only when the writing side's file is gone.
TEST(RingHolding, HoldsTheFileUntilTheRingIsClosed) {
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC | O_NONBLOCK));
    UniqueFd reader(ends[0]);
    UniqueFd ring = RingHolding(ends[1]);
    if (!ring.valid()) {
        ::close(ends[1]);
        GTEST_SKIP() << "this kernel gives no io_uring";
    }
    ASSERT_EQ(0, ::close(ends[1]));
    char byte = 0;
    EXPECT_EQ(-1, ::read(reader.get(), &byte, 1)) << "the writing side is still open";
    EXPECT_EQ(EAGAIN, errno);
    ring.reset();
    // The ring's teardown runs in the kernel's workers, a moment later.
    pollfd wait{reader.get(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&wait, 1, 10000)) << "the writing side never went";
    EXPECT_EQ(0, ::read(reader.get(), &byte, 1)) << "the end of the pipe";
}

INSTANTIATE_TEST_SUITE_P(Dos, Watch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Ring" : "QueueOnly"; });

}  // namespace
}  // namespace ombrel::dos
