// The stand-in KERNEL heaps: local heaps per data segment, the global heap, and the
// allocation-failure hook the out-of-memory tests rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/kernel.h"
#include "platform/kernel/alloc_failure.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/segment.h"
#include "platform/support/faults.h"

namespace {

using ombrel::kernel::ClearAllocationFailures;
using ombrel::kernel::CurrentDataSegment;
using ombrel::kernel::DataSegmentScope;
using ombrel::kernel::FailAllocations;

// Segments far from the instances the loader hands out, which count up from 1.
constexpr UINT kSegment = 0xF001;
constexpr UINT kOtherSegment = 0xF002;
// No test calls LocalInit for this segment, so while it is current the local heap calls have
// nothing to work on.
constexpr UINT kSegmentWithoutHeap = 0xF003;

// Takes one lock and leaves it held, so a caller that goes on to test unlocked behaviour must call
// LocalUnlock once itself. The pointer from LocalLock is used unchecked: `mem` must be a live
// block of at least `bytes` bytes in the current segment's heap.
void Fill(HLOCAL mem, char value, size_t bytes) {
    std::memset(LocalLock(mem), value, bytes);
}

// Gives each test a fresh heap in kSegment and makes that segment current. The scope member is
// built before SetUp runs and destroyed after TearDown, so it covers the whole test body.
class LocalHeapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LocalInit(kSegment, 0, 2048)); }
    void TearDown() override {
        // Both heaps are freed whether or not the test created the second one. This also disposes
        // of local blocks that tests leave allocated or locked.
        ombrel::kernel::FreeLocalHeap(kSegment);
        ombrel::kernel::FreeLocalHeap(kOtherSegment);
        // Armed failure rules outlive the test that set them; an unused count would otherwise make
        // an allocation fail in a later test.
        ClearAllocationFailures();
    }
    DataSegmentScope scope_{kSegment};
};

TEST_F(LocalHeapTest, WithoutAHeapForTheCurrentSegmentNothingIsAllocated) {
    DataSegmentScope no_heap(kSegmentWithoutHeap);
    EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 16), 0);
    EXPECT_EQ(LocalLock(1), nullptr);
    EXPECT_EQ(LocalSize(1), 0u);
}

TEST_F(LocalHeapTest, MoveableBlocksHaveDistinctNonzeroHandlesAndKeepTheirData) {
    std::vector<HLOCAL> handles;
    for (int i = 0; i < 8; ++i) {
        const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE, 32);
        ASSERT_NE(mem, 0) << "block " << i;
        for (HLOCAL earlier : handles) EXPECT_NE(mem, earlier) << "block " << i;
        handles.push_back(mem);
        // Each block gets its own letter, 'a' to 'h'. The contents are read back only after all
        // eight are written, so blocks that overlapped would show the wrong letter.
        Fill(mem, static_cast<char>('a' + i), 32);
        LocalUnlock(mem);
    }
    for (int i = 0; i < 8; ++i) {
        const auto* data = static_cast<const char*>(LocalLock(handles[i]));
        EXPECT_EQ(std::string(data, 32), std::string(32, static_cast<char>('a' + i)))
            << "block " << i;
        LocalUnlock(handles[i]);
        EXPECT_EQ(LocalSize(handles[i]), 32u);
    }
}

// The lock count runs 1, 2, then 1, 0 and 0 again: LocalUnlock returns nonzero only while a lock
// remains, and an extra unlock at zero is harmless.
TEST_F(LocalHeapTest, LocksAreCounted) {
    const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE, 8);
    ASSERT_NE(mem, 0);
    void* first = LocalLock(mem);
    void* second = LocalLock(mem);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "a block does not move while it is locked";
    EXPECT_NE(LocalUnlock(mem), 0) << "one lock is still held";
    EXPECT_EQ(LocalUnlock(mem), 0) << "the last lock is gone";
    EXPECT_EQ(LocalUnlock(mem), 0) << "an unlocked block stays unlocked";
    EXPECT_NE(LocalLock(mem), nullptr) << "the block can be locked again";
}

TEST_F(LocalHeapTest, ReallocationKeepsTheContents) {
    const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE, 100);
    ASSERT_NE(mem, 0);
    auto* data = static_cast<unsigned char*>(LocalLock(mem));
    // Every byte holds its own index, so contents that were shifted or only partly copied show up
    // as well as lost ones.
    for (int i = 0; i < 100; ++i) data[i] = static_cast<unsigned char>(i);
    LocalUnlock(mem);

    struct Step {
        DWORD bytes;
        UINT flags;
    };
    // Grow, shrink, grow again with zeroed growth: the first 60 bytes survive throughout.
    const Step steps[] = {
        {300000, LMEM_MOVEABLE}, {60, LMEM_MOVEABLE}, {200, LMEM_MOVEABLE | LMEM_ZEROINIT}};
    for (const Step& step : steps) {
        // The handle must stay the same across a resize, but the address may change. That is why
        // the block is unlocked before each call and locked afresh afterwards.
        ASSERT_EQ(LocalReAlloc(mem, step.bytes, step.flags), mem) << "to " << step.bytes;
        EXPECT_EQ(LocalSize(mem), step.bytes);
        const auto* moved = static_cast<const unsigned char*>(LocalLock(mem));
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(moved[i], i) << "byte " << i << " after resizing to " << step.bytes;
        LocalUnlock(mem);
    }
    const auto* grown = static_cast<const unsigned char*>(LocalLock(mem));
    // The shrink to 60 cut off old bytes with the values 60 to 99. Growing to 200 with
    // LMEM_ZEROINIT must clear that stretch as well as the memory beyond it, so stale data at byte
    // 60 would fail here.
    for (int i = 60; i < 200; ++i) ASSERT_EQ(grown[i], 0) << "zeroed growth, byte " << i;
    LocalUnlock(mem);
}

TEST_F(LocalHeapTest, ZeroInitZeroesEvenReusedMemory) {
    const HLOCAL dirty = LocalAlloc(LMEM_MOVEABLE, 4096);
    ASSERT_NE(dirty, 0);
    Fill(dirty, '\xAA', 4096);
    LocalUnlock(dirty);
    ASSERT_EQ(LocalFree(dirty), 0);

    // Asking for the size just freed makes it likely that the 0xAA-filled memory comes back,
    // though the test does not depend on that: the block must read as zeros either way.
    const HLOCAL clean = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 4096);
    ASSERT_NE(clean, 0);
    const auto* data = static_cast<const char*>(LocalLock(clean));
    EXPECT_EQ(std::string(data, 4096), std::string(4096, '\0'));
}

TEST_F(LocalHeapTest, TheHeapIsNotLimitedToItsNominalSizeOr64K) {
    // SetUp gave the heap a nominal 2048 bytes. Even a fixed block is reached through LocalLock
    // here, because Fill locks whatever handle it is given.
    const HLOCAL big = LocalAlloc(LMEM_FIXED, 3'000'000);
    ASSERT_NE(big, 0);
    EXPECT_EQ(LocalSize(big), 3'000'000u);
    Fill(big, 'x', 3'000'000);
}

TEST_F(LocalHeapTest, EachSegmentHasItsOwnHeap) {
    ASSERT_TRUE(LocalInit(kOtherSegment, 0, 2048));
    const HLOCAL here = LocalAlloc(LMEM_MOVEABLE, 4);
    std::memcpy(LocalLock(here), "one", 4);
    HLOCAL there = 0;
    {
        DataSegmentScope other(kOtherSegment);
        // This has to come before the allocation below: handles are only meaningful within one
        // heap, and a block in the other heap might get the same value as `here`.
        EXPECT_EQ(LocalSize(here), 0u) << "the other heap has no block yet";
        there = LocalAlloc(LMEM_MOVEABLE, 8);
        ASSERT_NE(there, 0);
        std::memcpy(LocalLock(there), "two", 4);
        EXPECT_STREQ(static_cast<const char*>(LocalLock(there)), "two");
    }
    EXPECT_STREQ(static_cast<const char*>(LocalLock(here)), "one");
    // The blocks differ in size, 4 bytes here and 8 there, so a lookup in the wrong heap would be
    // noticed even if the two handles were equal.
    EXPECT_EQ(LocalSize(here), 4u);
    ombrel::kernel::FreeLocalHeap(kOtherSegment);
    DataSegmentScope other(kOtherSegment);
    EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 8), 0) << "a freed heap is gone";
}

TEST_F(LocalHeapTest, FreedAndUnknownHandlesAreRefused) {
    const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE, 16);
    ASSERT_NE(mem, 0);
    EXPECT_EQ(LocalFree(mem), 0) << "success";
    // In turn: a handle already freed, the null handle, and two that were never handed out.
    // LocalFree reports failure by returning the handle, so for 0 failure and success look alike
    // and the other calls carry the check.
    const HLOCAL bad_handles[] = {mem, 0, 999, 0xFFFF};
    for (HLOCAL bad : bad_handles) {
        EXPECT_EQ(LocalFree(bad), bad) << "handle " << bad;
        EXPECT_EQ(LocalLock(bad), nullptr) << "handle " << bad;
        EXPECT_EQ(LocalUnlock(bad), 0) << "handle " << bad;
        EXPECT_EQ(LocalSize(bad), 0u) << "handle " << bad;
        EXPECT_EQ(LocalReAlloc(bad, 32, LMEM_MOVEABLE), 0) << "handle " << bad;
    }
}

TEST_F(LocalHeapTest, LocalInitAgainStartsAnEmptyHeap) {
    const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE, 16);
    ASSERT_NE(mem, 0);
    ASSERT_TRUE(LocalInit(kSegment, 0, 2048));
    EXPECT_EQ(LocalSize(mem), 0u);
}

TEST_F(LocalHeapTest, LocalInitOfSegmentZeroMeansTheCurrentOne) {
    // kOtherSegment has no heap at this point. The allocation below can therefore succeed only if
    // LocalInit(0, ...) created one for the current segment rather than for the fixture's
    // kSegment.
    DataSegmentScope other(kOtherSegment);
    ASSERT_TRUE(LocalInit(0, 0, 512));
    EXPECT_NE(LocalAlloc(LMEM_FIXED, 8), 0);
}

TEST(DataSegmentScopeTest, NestsAndRestores) {
    // Read rather than assumed, since the test only needs the outer value to come back. The
    // segments used inside have no heap; a scope does not require one.
    const HINSTANCE outside = CurrentDataSegment();
    {
        DataSegmentScope first(0x1234);
        EXPECT_EQ(CurrentDataSegment(), 0x1234);
        {
            DataSegmentScope second(0x5678);
            EXPECT_EQ(CurrentDataSegment(), 0x5678);
        }
        EXPECT_EQ(CurrentDataSegment(), 0x1234);
    }
    EXPECT_EQ(CurrentDataSegment(), outside);
}

TEST(GlobalHeapTest, BlocksReportTheirSizeAndLockCounts) {
    // 65535 and 65536 lie on either side of the 16-bit limit. A request for 0 bytes must still
    // give a real handle and a non-null pointer, with a reported size of 0.
    const DWORD sizes[] = {0, 1, 65535, 65536, 1'000'000};
    for (DWORD size : sizes) {
        const HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        ASSERT_NE(mem, 0) << size << " bytes";
        EXPECT_EQ(GlobalSize(mem), size);
        auto* data = static_cast<char*>(GlobalLock(mem));
        ASSERT_NE(data, nullptr) << size << " bytes";
        EXPECT_EQ(std::count(data, data + size, '\0'), static_cast<std::ptrdiff_t>(size))
            << "zeroed bytes of " << size;
        EXPECT_EQ(GlobalLock(mem), data);
        EXPECT_NE(GlobalUnlock(mem), 0) << "still locked once";
        EXPECT_EQ(GlobalUnlock(mem), 0) << "unlocked";
        EXPECT_EQ(GlobalFree(mem), 0) << "success";
        EXPECT_EQ(GlobalSize(mem), 0u) << "freed";
        EXPECT_EQ(GlobalFree(mem), mem) << "freed twice";
    }
    EXPECT_EQ(GlobalSize(0), 0u);
    EXPECT_EQ(GlobalLock(0), nullptr);
}

TEST(GlobalHeapTest, UnlockSegmentOfTheCallersSegmentLeavesBlocksAlone) {
    const HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 16);
    std::memcpy(GlobalLock(mem), "kept", 5);
    // 0xFFFF stands for the caller's own data segment. The global block is locked and filled
    // beforehand so that any effect on it would show in its contents or size.
    UnlockSegment(0xFFFF);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(mem)), "kept");
    EXPECT_EQ(GlobalSize(mem), 16u);
    GlobalFree(mem);
}

// ---- Allocation failures.

enum class Call { kGlobalAlloc, kLocalAlloc, kLocalReAlloc, kLocalInit };

struct Request {
    Call call;
    // The size the failure rules are compared with: the block size, the new size for
    // kLocalReAlloc, or the heap size for kLocalInit.
    uint32_t bytes;
    bool succeeds;
};

// All rules are armed before the first request, and the requests then run in order. The order
// matters because a matching request uses up part of a rule's skip or count.
struct FailureCase {
    const char* name;
    std::vector<ombrel::kernel::FailureRule> rules;
    std::vector<Request> requests;
};

// Makes one request; LocalReAlloc resizes a fresh 8-byte block.
bool Succeeds(const Request& request) {
    switch (request.call) {
        case Call::kGlobalAlloc: {
            const HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, request.bytes);
            if (mem != 0) GlobalFree(mem);
            return mem != 0;
        }
        case Call::kLocalAlloc:
            return LocalAlloc(LMEM_MOVEABLE, request.bytes) != 0;
        case Call::kLocalReAlloc: {
            // This helper allocation passes through the failure hook too. A rule for 8 bytes or
            // for any size would hit it before the reallocation, so reallocation cases need a rule
            // with another size.
            const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE, 8);
            return mem != 0 && LocalReAlloc(mem, request.bytes, LMEM_MOVEABLE) == mem;
        }
        case Call::kLocalInit:
            // Uses the second segment because LocalInit empties an existing heap, and the
            // fixture's own heap serves the other requests.
            return LocalInit(kOtherSegment, 0, static_cast<UINT>(request.bytes)) != 0;
    }
    return false;
}

TEST_F(LocalHeapTest, FailureRulesFailTheMatchingRequestsOnly) {
    using G = Call;
    // A rule lists bytes, count and an optional skip; bytes of 0 match any size. With {32768, 1,
    // 1} the request for 100 does not match, the first 32768 uses up the skip, the second fails
    // and the third succeeds. One count is shared by the local and global heaps.
    const FailureCase cases[] = {
        {"one size once",
         {{1000, 1}},
         {{G::kGlobalAlloc, 999, true},
          {G::kGlobalAlloc, 1000, false},
          {G::kGlobalAlloc, 1000, true}}},
        {"two sizes at once",
         {{1000, 1}, {500, 1}},
         {{G::kLocalAlloc, 500, false},
          {G::kLocalAlloc, 1000, false},
          {G::kLocalAlloc, 500, true},
          {G::kLocalAlloc, 1000, true}}},
        {"a count",
         {{4096, 2}},
         {{G::kLocalAlloc, 4096, false},
          {G::kGlobalAlloc, 4096, false},
          {G::kLocalAlloc, 4096, true}}},
        {"any size",
         {{0, 2}},
         {{G::kLocalAlloc, 1, false}, {G::kGlobalAlloc, 77777, false}, {G::kLocalAlloc, 1, true}}},
        {"reallocation matches the new size",
         {{3000, 1}},
         {{G::kLocalReAlloc, 3000, false}, {G::kLocalReAlloc, 3000, true}}},
        {"LocalInit matches the heap size",
         {{1536, 1}},
         {{G::kLocalInit, 1536, false}, {G::kLocalInit, 1536, true}}},
        {"a count of 0 arms nothing", {{100, 0}}, {{G::kGlobalAlloc, 100, true}}},
        {"a skip lets matching requests through first",
         {{32768, 1, 1}},
         {{G::kGlobalAlloc, 100, true},
          {G::kGlobalAlloc, 32768, true},
          {G::kGlobalAlloc, 32768, false},
          {G::kGlobalAlloc, 32768, true}}},
    };
    for (const FailureCase& c : cases) {
        // Each case starts without rules, so a count left over from one case cannot affect the
        // next.
        ClearAllocationFailures();
        for (const auto& rule : c.rules) FailAllocations(rule.bytes, rule.count, rule.skip);
        for (size_t i = 0; i < c.requests.size(); ++i)
            EXPECT_EQ(Succeeds(c.requests[i]), c.requests[i].succeeds)
                << c.name << ", request " << i << " of " << c.requests[i].bytes << " bytes";
    }
}

TEST_F(LocalHeapTest, AFailedReallocationLeavesTheBlockAsItWas) {
    const HLOCAL mem = LocalAlloc(LMEM_MOVEABLE, 6);
    std::memcpy(LocalLock(mem), "intact", 6);
    LocalUnlock(mem);
    // The rule matches only the 1048576 bytes asked for next. After the failure the old handle
    // must still be valid, with its size and contents unchanged.
    FailAllocations(1 << 20, 1);
    EXPECT_EQ(LocalReAlloc(mem, 1 << 20, LMEM_MOVEABLE), 0);
    EXPECT_EQ(LocalSize(mem), 6u);
    EXPECT_EQ(std::string(static_cast<const char*>(LocalLock(mem)), 6), "intact");
}

TEST_F(LocalHeapTest, ClearingTheRulesEndsTheFailures) {
    FailAllocations(0, 100);
    ClearAllocationFailures();
    EXPECT_NE(LocalAlloc(LMEM_MOVEABLE, 10), 0);
}

TEST(FailureRuleParsingTest, ReadsBytesAndCounts) {
    using Rules = std::vector<ombrel::kernel::FailureRule>;
    struct Case {
        const char* text;
        // std::nullopt means the text is refused, whereas an empty list means it is accepted and
        // holds no rules, as for the empty text.
        std::optional<Rules> expected;
    };
    // An entry is bytes, then optionally "@" and a skip, then optionally "x" and a count, so
    // "32768@2x3" gives count 3 and skip 2. Without them the count is 1. "0x3" is therefore any
    // size three times, not a hexadecimal number. 4294967296 is one more than 32 bits can hold. A
    // single bad entry refuses the whole text, as in "100,".
    const Case cases[] = {
        {"1000000", Rules{{1000000, 1}}},
        {"1000000,500000,250000", Rules{{1000000, 1}, {500000, 1}, {250000, 1}}},
        {"32768x2", Rules{{32768, 2}}},
        {"0x3,16", Rules{{0, 3}, {16, 1}}},
        {"32768@1", Rules{{32768, 1, 1}}},
        {"32768@2x3,5", Rules{{32768, 3, 2}, {5, 1}}},
        {"100@", std::nullopt},
        {"100@x2", std::nullopt},
        {"", Rules{}},
        {"abc", std::nullopt},
        {"100,", std::nullopt},
        {",100", std::nullopt},
        {"100x", std::nullopt},
        {"100x0", std::nullopt},
        {"-5", std::nullopt},
        {"4294967296", std::nullopt},
        {"12 ", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto rules = ombrel::kernel::ParseFailureRules(c.text);
        ASSERT_EQ(rules.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (!rules) continue;
        // Must hold before the loop, which uses the same index for both lists.
        ASSERT_EQ(rules->size(), c.expected->size()) << '"' << c.text << '"';
        for (size_t i = 0; i < rules->size(); ++i) {
            EXPECT_EQ((*rules)[i].bytes, (*c.expected)[i].bytes)
                << '"' << c.text << "\" rule " << i;
            EXPECT_EQ((*rules)[i].count, (*c.expected)[i].count)
                << '"' << c.text << "\" rule " << i;
            EXPECT_EQ((*rules)[i].skip, (*c.expected)[i].skip) << '"' << c.text << "\" rule " << i;
        }
    }
}

TEST(FailureRuleParsingTest, TheEnvironmentArmsTheRules) {
    ClearAllocationFailures();
    setenv("OMBREL_FAIL_ALLOC", "32768x2,777", 1);
    // The variable is read during this call, so it can be unset before the allocations; the armed
    // rules stay in force.
    ombrel::kernel::FailAllocationsFromEnvironment();
    unsetenv("OMBREL_FAIL_ALLOC");
    // The second rule in the list is hit first: rules wait for their own size, not for their turn.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 777), 0);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 32768), 0);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 32768), 0);
    const HGLOBAL third = GlobalAlloc(GMEM_MOVEABLE, 32768);
    EXPECT_NE(third, 0) << "the count of 2 is used up";
    GlobalFree(third);
    ClearAllocationFailures();
}

TEST(FailureRuleParsingTest, AMalformedEnvironmentArmsNothing) {
    ClearAllocationFailures();
    setenv("OMBREL_FAIL_ALLOC", "100,oops", 1);
    ombrel::kernel::FailAllocationsFromEnvironment();
    unsetenv("OMBREL_FAIL_ALLOC");
    const HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 100);
    EXPECT_NE(mem, 0) << "no rule from a malformed value, not even its good part";
    GlobalFree(mem);
}

}  // namespace
