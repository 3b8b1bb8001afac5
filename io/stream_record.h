// The stream handle record and the helpers every stream call shares.
//
// A stream handle is a memory handle of one QELSTREAM, allocated zero-filled.
// The compound-document layer copies whole records to make new handles, so
// the record holds plain values only.  Addresses, handles and procedures are
// pointer-sized; numbers keep their 32- and 16-bit widths.
#ifndef KUVET_IO_STREAM_RECORD_H
#define KUVET_IO_STREAM_RECORD_H

#include <kuvet/memory.h>
#include <kuvet/stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kv::io {

struct QELSTREAM {
    FILE *file;       // file stream: its stdio stream
    uintptr_t hBuf;   // file: the 12288-byte window; memory: the caller's block
    void **ppData;    // memory: the caller's variable holding the block's address
    int32_t bufPos;   // next byte to transfer, index in the buffer
    int32_t bufEnd;   // last valid byte in the buffer, -1 when empty
    int32_t bufLast;  // last byte the buffer can hold
    int32_t bufBase;  // stream offset of buffer byte 0
    int32_t fileNext; // where the next fill reads; -1 marks a memory stream
    int32_t dirty;    // the buffer holds bytes not yet written
    int32_t growBy;   // memory: extra bytes per growth
    int32_t length;   // file: size; memory: index of the last content byte
    uintptr_t pendingData;
    QELIOPROC ioProc;  // callback stream: the I/O procedure
    intptr_t ioCookie; // first argument of every ioProc call after the open
    uint32_t mode;
    int32_t fileBorrowed; // `file` is the caller's; qelClose leaves it open
    int32_t error;        // -1 once a fill, flush or seek failed; sticky
    int16_t byteOrder;
    int16_t realFormat;
    int16_t lineFormat;
    void *docHeader;
    int32_t openedByPath;
    int32_t docPos;
    int32_t ownsTables;
    int32_t docRedirect; // qelRead and qelSeek go to the registered calls (io/redirect.h)
    int32_t isStream;
    uint32_t **fatTable;
    uint32_t **miniFatTable;
    uint32_t miniStart;
    uint32_t miniSize;
    uint32_t streamStart;
    uint32_t streamSize;
    uint32_t searchStart;
    uintptr_t docCookie;
    uint32_t **difatList; // unused, kept for the record layout
    uintptr_t *dirCount;
    int32_t dirIndex;
    void **dirEntries;
    uintptr_t container;
    void *docChain; // opened compound-document stream: its sectors, followed once at open
};

static_assert(offsetof(QELSTREAM, bufPos) == 24, "stream record layout");
static_assert(offsetof(QELSTREAM, pendingData) == 56, "stream record layout");
static_assert(offsetof(QELSTREAM, byteOrder) == 92, "stream record layout");
static_assert(offsetof(QELSTREAM, docHeader) == 104, "stream record layout");
static_assert(offsetof(QELSTREAM, fatTable) == 136, "stream record layout");
static_assert(sizeof(QELSTREAM) == 232, "stream record layout");

inline constexpr int32_t kWindowSize = 12288; // a file stream's buffer
// A file the library opens by path gets a stdio buffer of this size, kept in
// the same block right after the window: stdio then hands the system large
// reads and writes while every stdio call still moves one whole window.
inline constexpr int32_t kStdioBufferSize = 65536;
inline constexpr int32_t kMemoryStream = -1;              // fileNext of a memory stream
inline constexpr int32_t kStreamError = -1;               // the sticky error value
inline constexpr int32_t kMaxPosition = QEL_MAX_POSITION; // no position passes this

// The data address of a memory block.  Blocks never move and locks are not
// counted, so the stream calls read the address straight from the block
// header instead of calling GlobalLock on every transfer; the handles were
// locked once when they were made.
inline void *blockData(uintptr_t handle) {
    return reinterpret_cast<const MEMBLOCKHEADER *>(handle)->lpData;
}

// The record of a stream handle; null for the handle 0, as GlobalLock gives.
inline QELSTREAM *lockStream(uintptr_t handle) {
    return handle == 0 ? nullptr : static_cast<QELSTREAM *>(blockData(handle));
}

inline bool isCallback(const QELSTREAM &s) {
    return s.ioProc != nullptr;
}
inline bool isMemory(const QELSTREAM &s) {
    return s.fileNext == kMemoryStream;
}

// Bits 0 and 1 make a stream writable; the all-bits mode counts as writable.
inline bool isWritableMode(uint32_t mode) {
    return (mode & 3u) != 0;
}

inline uint8_t *windowData(const QELSTREAM &s) {
    return static_cast<uint8_t *>(blockData(s.hBuf));
}

// The stdio stream is the library's own (opened by path, neither handed in
// nor the standard input or output): nothing but this record, and the
// compound-document copies of it, ever moves it.
inline bool ownsStdio(const QELSTREAM &s) {
    return s.openedByPath && !s.fileBorrowed && s.file != stdin && s.file != stdout;
}

// An empty window standing at offset: the next fill reads from there.
inline void emptyWindowAt(QELSTREAM &s, int32_t offset) {
    s.bufBase = offset;
    s.fileNext = offset;
    s.bufPos = 0;
    s.bufEnd = -1;
    s.bufLast = kWindowSize - 1;
}

// A new stream handle whose record is a copy of from's, as the
// compound-document layer makes its handles; 0 without memory.
inline uintptr_t copyRecord(const QELSTREAM &from) {
    const uintptr_t handle = GlobalAlloc(GHND, sizeof(QELSTREAM));
    if (QELSTREAM *copy = lockStream(handle))
        *copy = from;
    return handle;
}

// Bytes readable in the window from the current position without a fill.
inline int32_t windowAvailable(const QELSTREAM &s) {
    return s.bufPos <= s.bufEnd ? s.bufEnd - s.bufPos + 1 : 0;
}

// Bytes writable in the window from the current position without a flush.
inline int32_t windowRoom(const QELSTREAM &s) {
    return s.bufPos <= s.bufLast ? s.bufLast - s.bufPos + 1 : 0;
}

// Marks `count` bytes just stored at bufPos as written.
inline void commitWrite(QELSTREAM &s, int32_t count) {
    s.bufPos += count;
    if (s.bufPos - 1 > s.bufEnd)
        s.bufEnd = s.bufPos - 1;
    s.dirty = 1;
}

// The window operations behind FillQelIOBuf and FlushQelIO, on a locked
// file or memory stream (io/window.cpp).  A fill may read into `target`
// instead of the window (null: the window): a caller that takes the whole
// window at once gets the bytes without a copy, and must copy them into the
// window itself when they are to stay its content.  Into a target, one fill
// may read up to `windows` whole windows in one go; the stream is then left
// exactly as that many fills one after the other would leave it, its window
// standing on the last of them, and the result is the bytes read in all.
int32_t fillWindow(QELSTREAM &s, uint8_t *target, int32_t windows = 1);
int32_t flushWindow(QELSTREAM &s);
// Writes bytes 0 to bufEnd of the window out at bufBase, taking them from
// `data`: the window itself, or a caller's run that stands for it.  On
// failure the window holds them (copied from `data`) for a later flush.
int32_t writeOut(QELSTREAM &s, const uint8_t *data);
// Makes room for a write at a full window: writes out a dirty file window
// (a clean one just moves along), grows a memory block until bufPos fits.
// Returns -1 on failure, otherwise >= 0.
int32_t makeWriteRoom(QELSTREAM &s);
// Replaces a memory stream's block by a zero-extended one whose last index
// is newLast; false (block unchanged) when it cannot be had.
bool growBlock(QELSTREAM &s, int64_t newLast);

// qelWrite on a locked file or memory stream, count > 0 (io/transfer.cpp).
int32_t writeToWindow(QELSTREAM &s, const uint8_t *source, int32_t count);

} // namespace kv::io

#endif
