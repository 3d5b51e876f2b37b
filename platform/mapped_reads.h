// Reads of a POSIX file through a shared read-only mapping, without a
// system call per read.
//
// Linux keeps a MAP_SHARED mapping of a file on a local file system
// coherent with every write to the file, by this program or another: the
// mapping shows the same bytes pread would, at once. Network and FUSE file
// systems do not promise it, so there the mapping is not used and every
// read stays a pread. Which file systems are local is decided with fstatfs
// when the file is opened.
//
// Only reads change. Writes, locks, share bytes and size queries of the
// file go to the system as before; a read is served from the mapping only
// inside the size this open last learnt (from its own size queries and
// writes); a read reaching beyond it asks the system for the size first,
// as pread would have found it. Another program may cut the file while it
// is mapped: touching a page past the new end raises SIGBUS, which a
// handler installed for the copy turns into a fall-back to pread (which
// then answers what the file now holds). A SIGBUS raised anywhere else is
// handed to the handler that was installed before.
#pragma once

#include <cstdint>

namespace platform {

// Which reads may use a mapping (tests force the pread path).
enum TMappedReadsMode : uint8_t {
    mrAuto,   // local file systems (fstatfs) use a mapping
    mrNever,  // every read is a pread
};
void SetMappedReadsMode(TMappedReadsMode mode);
TMappedReadsMode MappedReadsMode();

// True when fd lies on a file system that keeps shared mappings coherent
// with writes (ext2/3/4, XFS, Btrfs, tmpfs, F2FS, ...).
bool IsLocalFileSystem(int fd);

// The size of the file open as fd (-1 on failure): one system call that
// leaves the inode's times alone.
int64_t FileSizeOf(int fd);

// Reads of a descriptor made with pread before its mapping is made: an
// open that reads only its headers (a few reads) costs no mapping, no page
// faults and no unmapping.
constexpr int kReadsBeforeMapping = 16;

// The mapped reads of one open file descriptor (not owned).
class TMappedReads {
public:
    explicit TMappedReads(int fd);
    ~TMappedReads();
    TMappedReads(const TMappedReads&) = delete;
    TMappedReads& operator=(const TMappedReads&) = delete;

    bool Enabled() const { return enabled_; }
    bool Mapped() const { return base_ != nullptr; }
    // Copies up to length bytes at offset: the bytes copied (fewer at the
    // end of the file, 0 past it), or -1 when the caller must pread (no
    // mapping, or the file was cut under the copy).
    int64_t Read(void* buffer, int64_t length, int64_t offset);
    // The same, except that bytes past the end of the file inside the page
    // where it ends may be answered as zeros (the mapping shows zeros
    // there) instead of asking the system for the size; -1 as above.
    int64_t ReadOrZeros(void* buffer, int64_t length, int64_t offset);
    // This open wrote up to end; learnt the file's size (a size query, a
    // cut of its own).
    void Wrote(int64_t end) {
        if (end > known_) known_ = end;
    }
    void SizeIs(int64_t size) { known_ = size; }

private:
    bool Map(int64_t size);
    bool LearnSize();
    // Copies n bytes of the mapping; false when a SIGBUS stopped the copy.
    bool Copy(void* buffer, int64_t n, int64_t offset);

    int fd_;
    bool enabled_ = false;
    const uint8_t* base_ = nullptr;
    int64_t mapped_ = 0;  // bytes of address space mapped
    int64_t known_ = 0;   // the file's size as this open last learnt it
    int preads_ = 0;      // reads made with pread before the first mapping
};

}  // namespace platform
