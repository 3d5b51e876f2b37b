// Forcing several files to stable storage at once.
#pragma once

#include <cstddef>

namespace platform {

class TFile;

// Forces files[0..count) (TFile::Flush) and sets ok[i] to each answer. The
// files whose Flush may run alongside others' (TFile::FlushesAlongsideOthers)
// are forced at the same time, from helper threads and this one: a disk
// serves concurrent fdatasyncs in little more than the time of one. The
// others are forced one after another, in their order, from this thread. It
// returns once every force has answered.
void FlushTogether(TFile* const* files, bool* ok, size_t count);

}  // namespace platform
