// Disk free figures: cluster counts within 16 bits, a byte product within 0x7FFFFFFF,
// and a free share that stays true, from small disks to very large ones.
#include <gtest/gtest.h>

#include "platform/api/dos.h"
#include "platform/dos/files/diskfree.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

// Feeds total and free byte counts to the scaling function and checks the cluster figures it
// gives, then asks for the free space of mounted and unmounted drives. The table runs from 10 MiB
// to 2^62 bytes.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(DosDiskFree, ScalesLargeFiguresWithoutWrappingOrLosingTheShare) {
    const struct {
        uint64_t total;
        uint64_t free;
    } cases[] = {
        {10 * 1024 * 1024, 5 * 1024 * 1024},
        {1 * kGiB, 1 * kGiB},
        {3 * kGiB, 1 * kGiB},
        {500 * kGiB, 125 * kGiB},
        {16384 * kGiB, 4096 * kGiB},
        {1ull << 62, 1ull << 61},
        {1ull << 62, 0},
        {4 * kGiB, 4 * kGiB / 3},
    };
    for (const auto& c : cases) {
        const diskfree_t d = ScaleDiskFree(c.total, c.free);
        // Widened to 64 bits before multiplying, so that the check itself cannot wrap.
        const uint64_t cluster = uint64_t{d.sectors_per_cluster} * d.bytes_per_sector;
        EXPECT_EQ(512, d.bytes_per_sector);
        // A power of two has one bit set: 8 & 7 is 0, while 6 & 5 is 4.
        EXPECT_EQ(0, d.sectors_per_cluster & (d.sectors_per_cluster - 1)) << "a power of two";
        EXPECT_LE(uint64_t{d.avail_clusters} * cluster, 0x7FFFFFFFull) << c.total;
        EXPECT_LE(d.avail_clusters, d.total_clusters);
        // Stops here on zero, since the share below divides by it.
        ASSERT_GT(d.total_clusters, 0) << c.total;
        const double share = static_cast<double>(c.free) / static_cast<double>(c.total);
        const double shown = static_cast<double>(d.avail_clusters) / d.total_clusters;
        EXPECT_NEAR(share, shown, 0.01) << "total " << c.total << " free " << c.free;
    }
    // Small disks keep their exact figures.
    const diskfree_t small = ScaleDiskFree(10 * 1024 * 1024, 5 * 1024 * 1024);
    // 10 MiB is 20480 sectors of 512 bytes, which fits in 16 bits with one sector to a cluster.
    EXPECT_EQ(1, small.sectors_per_cluster);
    EXPECT_EQ(20480, small.total_clusters);
    EXPECT_EQ(10240, small.avail_clusters);
}

TEST(DosDiskFree, ReportsMountedDrivesOnly) {
    test::TempDrive c('C');
    diskfree_t d{};
    // Drive 0 means the current drive; from 1 the numbers follow the letters, so 3 is C and 26 is
    // Z.
    EXPECT_EQ(0, _dos_getdiskfree(0, &d));
    EXPECT_EQ(512, d.bytes_per_sector);
    EXPECT_GT(d.total_clusters, 0);
    EXPECT_EQ(0, _dos_getdiskfree(3, &d));
    EXPECT_NE(0, _dos_getdiskfree(4, &d)) << "D is not mounted";
    uint64_t total = 0;
    uint64_t free = 0;
    EXPECT_EQ(0, DiskFreeBytes(3, &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_NE(0, DiskFreeBytes(26, &total, &free));
}

}  // namespace
}  // namespace ombrel::dos
