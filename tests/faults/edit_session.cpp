// One session of the qelEdit* calls the command line does not make, for
// the allocation sweep: on doc.cfb in the current folder, a put that is
// discarded, a resize out of the mini stream and one into it, new
// metadata, a new storage, a commit.
//
// Exit 0 when every call went through; 1 with "memory ran out" on standard
// error when a call failed for memory (the session is then discarded and
// closed, as a host would); 2 on any other failure; 3 when the heap holds
// more after closing than before opening (a leak; run it with glibc's
// per-thread cache off, GLIBC_TUNABLES=glibc.malloc.tcache_count=0, or the
// freed blocks that cache keeps count as held).
#include <kuvet/status.h>
#include <kuvet/storage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

uintptr_t session = 0;
size_t heldBefore = 0;

size_t heapInUse() {
    return mallinfo2().uordblks;
}

void checkNothingHeld() {
    const size_t held = heapInUse();
    if (held > heldBefore) {
        std::fprintf(stderr, "edit_session: %zu bytes more held after closing\n",
                     held - heldBefore);
        std::exit(3);
    }
}

[[noreturn]] void failed(const char *call) {
    KUVETREASON reason{};
    const bool memory = GetLastReason(&reason) == KUVET_REASON_NO_MEMORY;
    if (session != 0) {
        qelEditDiscard(session); // may fail too: closing forgets the same
        qelEditClose(session);
    }
    checkNothingHeld();
    std::fprintf(stderr, "edit_session: %s: %s\n", call, reason.szText);
    if (memory)
        std::fprintf(stderr, "edit_session: memory ran out\n");
    std::exit(memory ? 1 : 2);
}

void check(int32_t status, const char *call) {
    if (status != 0)
        failed(call);
}

} // namespace

int main() {
    // A first call sets up what the library keeps for the thread (its
    // reason) before the heap is measured.
    qelEditClose(qelEditOpen("no such document"));
    heldBefore = heapInUse();
    session = qelEditOpen("doc.cfb");
    if (session == 0)
        failed("qelEditOpen");
    static char scratch[9000]; // the program's own allocations are not the ones swept
    std::memset(scratch, 'x', sizeof scratch);
    check(qelEditPutBytes(session, "Scratch", scratch, sizeof scratch), "qelEditPutBytes");
    check(qelEditDiscard(session), "qelEditDiscard");
    check(qelEditResizeStream(session, "Small", 7000), "qelEditResizeStream (grow)");
    check(qelEditResizeStream(session, "Sub/Big", 1000), "qelEditResizeStream (shrink)");
    QELENTRYMETA meta{};
    std::memset(meta.classId, 0x5A, sizeof meta.classId);
    meta.stateBits = 5;
    meta.creationTime = 130000000000000000ull;
    meta.modifiedTime = 130000000000000001ull;
    check(qelEditSetMeta(session, "Sub", &meta, QEL_META_ALL), "qelEditSetMeta");
    check(qelEditMakeStorage(session, "Made"), "qelEditMakeStorage");
    check(qelEditCommit(session), "qelEditCommit");
    qelEditClose(session);
    checkNothingHeld();
    return 0;
}
