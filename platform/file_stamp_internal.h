// What one stat says about a regular file, for the layer's caches of small
// files (the INI functions'): a cached copy is used again only while a fresh
// stamp equals the one taken when it was read.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

QV_PLATFORM_BEGIN

struct QvFileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;  // the status change time, which no program can set
    bool operator==(const QvFileStamp&) const = default;
};

// Backend: the stamp of a regular file named by its native path (see
// QvNativePath; kept by the caller, which saves converting it on each check),
// in one stat; false when there is none (missing, not a regular file, or a
// system whose backend keeps none: Windows, where the INI functions read the
// file every time).
bool QvBackendFileStamp(const std::string& nativePath, QvFileStamp* out);

// Backend: the same stamp, to be taken just before the file is read; true
// only when an equal stamp seen later proves the content read after this
// call unchanged. That needs a local file system that stamps every change
// with the kernel's clock to the nanosecond (network and user-space file
// systems may answer from stale attributes; FAT and small-inode ext4 keep
// whole seconds), and a change time some ticks older than the clock read:
// a change stamped in the same tick as the last one, after the read, would
// otherwise leave the stamp as it was. The one change a stamp still misses is
// a store through a shared memory mapping into a page already dirty (the
// kernel stamps the first store only); nothing edits INI files that way.
bool QvBackendSettledFileStamp(const std::string& nativePath, QvFileStamp* out);

QV_PLATFORM_END
