#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace lumra {

// Gives every buffer of a megabyte or more (a picture's bytes, its decode) a mapping of its own,
// returned to the system when it is freed. Without it the C library raises that bound to the size
// of the largest buffer freed so far, so such buffers come from the heaps of the threads that
// decode them, and each of those heaps keeps up to twice that bound of free pages: neither
// freeing nor releaseFreedMemory() gives them back. Call first thing in main().
void keepLargeBuffersOutOfHeaps();

// Gives the free pages of the allocator's heaps back to the system.
void releaseFreedMemory();

// Appends `more` (never bytes of `bytes` itself) to a buffer read in pieces. QByteArray::append
// copies the whole buffer into a new block each time it outgrows its room, so a large read is held
// twice as it passes each power of two; growing by resize() reallocates in place, and a large
// buffer's pages are moved without being copied.
void appendInPlace(QByteArray& bytes, QByteArrayView more);

} // namespace lumra
