// The thread's reason as the library sets it: a status code's own sentence
// from the one table, the first reason of a call kept, and failWith's one
// statement setting it and handing the status back.
#include "port/last_reason.h"

#include <kuvet/filter.h>
#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Starts from a zeroed record, so a field that GetLastReason leaves alone compares as 0 or an
// empty text and not as leftover stack contents.
KUVETREASON Reason() {
    KUVETREASON reason{};
    GetLastReason(&reason);
    return reason;
}

TEST(LastReason, AStatusAloneGetsItsSentenceAndReasonCode) {
    struct Case {
        int32_t status;
        int32_t reason;
        const char *sentence;
    };
    // The two INFO statuses share a reason code and a sentence, so only nStatus tells them apart.
    // 12345 has no sentence of its own and falls to the general one, which carries the number.
    const Case cases[] = {
        {KUVET_STATUS_FAILED, KUVET_REASON_DATA_SHORT, "the picture could not be decoded"},
        {KUVET_STATUS_HEADER_REFUSED, KUVET_REASON_HEADER_REFUSED, "the XWD header was refused"},
        {KUVET_STATUS_WRITE_FAILED, KUVET_REASON_WRITE_FAILED, "writing the output failed"},
        {KUVET_STATUS_INFO_ITEM, KUVET_REASON_INFO_VALUE,
         "a value does not fit the file information record"},
        {KUVET_STATUS_INFO_VALUE, KUVET_REASON_INFO_VALUE,
         "a value does not fit the file information record"},
        {12345, KUVET_REASON_DRIVER_FAILED, "the filter failed with status 12345"},
    };
    for (const Case &c : cases) {
        // Each row needs its own scope: the first reason is kept, so under a shared scope the
        // second row would still read the first row's.
        kv::ReasonScope scope;
        kv::setReasonForStatus(c.status);
        EXPECT_EQ(Reason().nReason, c.reason) << c.status;
        EXPECT_EQ(Reason().nStatus, c.status) << c.status;
        EXPECT_STREQ(Reason().szText, c.sentence) << c.status;
        EXPECT_EQ(kv::reasonCodeForStatus(c.status), c.reason) << c.status;
    }
}

TEST(LastReason, FailWithReturnsTheStatusAndKeepsTheFirstReason) {
    kv::ReasonScope scope;
    EXPECT_EQ(
        kv::failWith(KUVET_REASON_DATA_SHORT, KUVET_STATUS_FAILED, 0, "entry %u of %u", 3u, 9u),
        KUVET_STATUS_FAILED);
    EXPECT_EQ(kv::failWith(KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, 12, "later"),
              KUVET_STATUS_NO_MEMORY)
        << "the status comes back even when the reason stays";
    // A third attempt, now through the other setter. All four fields must still come from the
    // first failWith: nErrno stays 0 and does not become the second call's 12.
    kv::setReasonForStatus(KUVET_STATUS_HEADER_REFUSED);
    EXPECT_EQ(Reason().nReason, KUVET_REASON_DATA_SHORT);
    EXPECT_EQ(Reason().nStatus, KUVET_STATUS_FAILED);
    EXPECT_EQ(Reason().nErrno, 0);
    EXPECT_STREQ(Reason().szText, "entry 3 of 9");
}

} // namespace
