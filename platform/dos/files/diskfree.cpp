// _dos_getdiskfree and DiskFreeBytes from statvfs of the drive's host directory.
#include "platform/dos/files/diskfree.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "platform/dos/files/entry_point.h"
#include "platform/dos/paths/deferred_close.h"
#include "platform/dos/paths/mounts.h"

namespace ombrel::dos {
namespace {

constexpr uint64_t kBytesPerSector = 512;
constexpr uint64_t kMaxClusters = 0xFFFF;
constexpr uint64_t kMaxProduct = 0x7FFFFFFF;
constexpr uint64_t kMaxSectorsPerCluster = 0x8000;

bool FiguresOf(uint16_t drive, uint64_t* total_bytes, uint64_t* free_bytes) {
    const int index = drive == 0 ? CurrentDriveIndex() : drive - 1;
    const std::shared_ptr<MountPoint> mount = MountOf(index);
    // Blocks reserved ahead of writes are no part of what the files take, and the space
    // of every file deleted so far counts as free.
    GiveBackReserved();
    FinishDeferredCloses();
    struct statvfs vfs {};
    if (!mount || ::fstatvfs(mount->root.get(), &vfs) != 0) return false;
    *total_bytes = uint64_t{vfs.f_blocks} * vfs.f_frsize;
    *free_bytes = uint64_t{vfs.f_bavail} * vfs.f_frsize;
    return true;
}

}  // namespace

diskfree_t ScaleDiskFree(uint64_t total_bytes, uint64_t free_bytes) {
    free_bytes = std::min(free_bytes, total_bytes);
    const uint64_t total_sectors = total_bytes / kBytesPerSector;
    const uint64_t free_sectors = free_bytes / kBytesPerSector;
    uint64_t per_cluster = 1;
    while (total_sectors / per_cluster > kMaxClusters && per_cluster < kMaxSectorsPerCluster) {
        per_cluster *= 2;
    }
    uint64_t total = total_sectors / per_cluster;
    uint64_t avail = free_sectors / per_cluster;
    // Beyond what a cluster size can absorb, both counts shrink by one factor so that
    // the free share stays what it is. (total < 2^40 here, so the products fit.)
    if (total > kMaxClusters) {
        avail = avail * kMaxClusters / total;
        total = kMaxClusters;
    }
    const uint64_t max_avail = kMaxProduct / (per_cluster * kBytesPerSector);
    if (avail > max_avail) {
        total = total * max_avail / avail;
        avail = max_avail;
    }
    diskfree_t out{};
    out.total_clusters = static_cast<uint16_t>(total);
    out.avail_clusters = static_cast<uint16_t>(avail);
    out.sectors_per_cluster = static_cast<uint16_t>(per_cluster);
    out.bytes_per_sector = static_cast<uint16_t>(kBytesPerSector);
    return out;
}

}  // namespace ombrel::dos

/* _dos_getdiskfree (INT 21h AH=36h) */
uint16_t _dos_getdiskfree(uint16_t drive, diskfree_t* free_space) {
    const ombrel::dos::PathEntry entry;
    uint64_t total = 0;
    uint64_t available = 0;
    if (free_space == nullptr || !ombrel::dos::FiguresOf(drive, &total, &available))
        return ombrel::dos::ReportError(DOSERR_INVALID_DRIVE, DOSERR_INVALID_DRIVE);
    *free_space = ombrel::dos::ScaleDiskFree(total, available);
    return 0;
}

/* DiskFreeBytes (our extension) */
uint16_t DiskFreeBytes(uint16_t drive, uint64_t* total_bytes, uint64_t* free_bytes) {
    const ombrel::dos::PathEntry entry;
    uint64_t total = 0;
    uint64_t available = 0;
    if (!ombrel::dos::FiguresOf(drive, &total, &available))
        return ombrel::dos::ReportError(DOSERR_INVALID_DRIVE, DOSERR_INVALID_DRIVE);
    if (total_bytes != nullptr) *total_bytes = total;
    if (free_bytes != nullptr) *free_bytes = available;
    return 0;
}
