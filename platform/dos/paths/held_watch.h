// Which held paths a change on the host may have taken from their names. The process's
// inotify instance (Watches) watches every directory a held step lies in; a change of an
// entry that a live step stands for (renamed, removed, replaced) is noted with the step,
// so that checking a held path by its names costs nothing while nothing on it changed,
// at any depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ombrel::dos {

struct HeldStep;

// What the host changed so far, taken in: an epoch that moves with every change that
// may have broken a live step.
uint64_t NamesEpoch();
// The epoch as the last NamesEpoch left it, without asking the host: changes not yet
// taken in get later epochs when they are, so they still count against it.
uint64_t NamesEpochSoFar();

// A step `depth` levels below its root comes into being under the directory
// `parent_fd` with the name `name` there; the watch of that directory for it, or -1
// when it cannot be watched.
int NoteStep(const HeldStep* step, size_t depth, int parent_fd, std::string_view name);
// The step goes; `parent_watch` is what NoteStep gave for it.
void ForgetStep(const HeldStep* step, int parent_watch, int parent_fd, std::string_view name);

// Calls `broken` with each step (and its depth) that changes since `epoch` (an epoch
// NamesEpoch gave) may have broken, newest first, until it returns true: of the changes
// the last NamesEpoch took in. False when that cannot be told (0 for the epoch, events
// lost, records let go): any step may be.
bool ForEachBrokenSince(uint64_t epoch,
                        const std::function<bool(const HeldStep* step, size_t depth)>& broken);

}  // namespace ombrel::dos
