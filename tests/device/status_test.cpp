// The host status protocol and the mapping of driver error codes.
#include "device/device_fixture.h"

#include <climits>

namespace {

using namespace kv::test;

// The expected block when a call passes no further words: it is sent in full and filled with
// zeros, not left out.
const std::vector<intptr_t> kZeroBlock(KUVET_REPORT_WORDS, 0);

TEST(MapError, WholeTable) {
    struct Row {
        int32_t code, function, expected;
    };
    // The rows sit on both sides of each boundary, such as 160, 161, 166 and 167. The function
    // number matters only for 302, which gives 9 with 269 and 14 with the others tried. Codes that
    // are not listed fall to 26, and 65536 + 300 is among them, so the code is not cut to 16 bits,
    // which would have given 27.
    const Row rows[] = {
        {0, 0, 0},      {0, 269, 0},   {1, 0, 26},         {19, 0, 26},          {20, 0, 65},
        {21, 0, 12},    {24, 3, 12},   {26, 0, 12},        {27, 0, 26},          {75, 0, 26},
        {76, 0, 0},     {76, 99, 0},   {77, 0, 26},        {160, 0, 26},         {161, 0, 13},
        {166, 0, 13},   {167, 0, 26},  {168, 0, 25},       {169, 0, 26},         {299, 0, 26},
        {300, 0, 27},   {301, 0, 23},  {301, 2, 23},       {302, 0, 14},         {302, 2, 14},
        {302, 268, 14}, {302, 269, 9}, {303, 0, 15},       {303, 269, 15},       {304, 0, 19},
        {305, 7, 19},   {306, 0, 26},  {900, 0, 26},       {901, 0, 61},         {902, 0, 26},
        {-1, 0, 26},    {-300, 0, 26}, {INT32_MIN, 0, 26}, {65536 + 300, 0, 26},
    };
    for (const Row &r : rows)
        EXPECT_EQ(maperror(r.code, r.function), r.expected)
            << "maperror(" << r.code << ", " << r.function << ")";
}

// The driver's own codes (kuvet/driver.h) become the filter codes its
// documentation promises.
TEST(MapError, OutputDriverCodes) {
    EXPECT_EQ(maperror(DRV_ERR_NO_MEMORY, 0), 27);
    EXPECT_EQ(maperror(DRV_ERR_WRITE, 0), 23);
    EXPECT_EQ(maperror(DRV_ERR_CREATE, 0), 14);
    EXPECT_EQ(maperror(DRV_ERR_FORMAT, 0), 15);
    EXPECT_EQ(maperror(DRV_ERR_GEOMETRY, 0), 19);
}

TEST(StatusProcedure, StopRequestsNeedConfirmation) {
    // Without a procedure the answer is 0, the same as a host that says go on.
    EXPECT_EQ(CallGetSet_Status(nullptr, 1, 0, 0, 50, 0, 0, 0), 0);

    // The answers are handed out in order, one for each call of the host's procedure, and calls is
    // how many the case should use up.
    struct Case {
        intptr_t kind, code;
        std::deque<intptr_t> answers;
        intptr_t result;
        size_t calls;
    };
    const Case cases[] = {
        {0, 0, {0}, 0, 1},    // go on
        {0, 0, {1, 0}, 0, 2}, // stop asked, not confirmed
        {0, 0, {1, 7}, 7, 2}, // stop confirmed
        {0, -1, {1}, 1, 1},   // the range announcement is never confirmed
        {3, 0, {1}, 1, 1},    // nor are other kinds
        {1, 0, {1}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " code " << c.code);
        // A new host for each case, so recorded calls and unused answers do not carry over.
        Host host;
        host.answers = c.answers;
        EXPECT_EQ(CallGetSet_Status(host.status.pfnStatus, host.status.dwStatusParam, c.kind,
                                    c.code, 33, 44, 55, 0),
                  c.result);
        // Has to stop the test on a mismatch, because the lines below index into the calls.
        ASSERT_EQ(host.calls.size(), c.calls);
        EXPECT_EQ(host.calls[0].p1, 33);
        EXPECT_EQ(host.calls[0].p2, 44);
        EXPECT_EQ(host.calls[0].p3, 55);
        if (c.calls == 2) {
            const Host::Call &confirm = host.calls[1];
            // The confirmation is a question of kind 2 with code 61. It carries none of the
            // caller's values, and its answer replaces the first one, so {1, 7} returns 7.
            EXPECT_EQ(confirm.kind, 2);
            EXPECT_EQ(confirm.code, 61);
            EXPECT_EQ(confirm.p1, 0);
            EXPECT_EQ(confirm.p2, 0);
            EXPECT_EQ(confirm.p3, 0);
            ASSERT_TRUE(confirm.hasBlock);
            EXPECT_EQ(confirm.block, kZeroBlock);
        }
    }
}

TEST(StatusProcedure, EscapeCheckPollsWithThePercentage) {
    Host host;
    FILTERCONTEXT ctx = makeContext(host);
    ctx.nPercent = 37;
    // An earlier error that must survive a poll that does not end in a stop.
    ctx.nError = 5;

    host.answers = {1, 0};
    EXPECT_EQ(esc_chk(&ctx), 0);
    EXPECT_EQ(ctx.nError, 5);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].kind, 0);
    EXPECT_EQ(host.calls[0].code, 0);
    EXPECT_EQ(host.calls[0].p1, 37);

    host.answers = {1, 1};
    EXPECT_EQ(esc_chk(&ctx), 61);
    // A confirmed stop is passed on by the return value alone, 61, and the stored error is
    // cleared.
    EXPECT_EQ(ctx.nError, 0);

    set_err(&ctx, 19);
    EXPECT_EQ(ctx.nError, 19);

    // Without a status procedure there is nothing to ask and no stop.
    host.status.pfnStatus = nullptr;
    // The context reaches the procedure through the host's status record, so either link may be
    // missing: the procedure here, the whole record below.
    EXPECT_EQ(esc_chk(&ctx), 0);
    ctx.pHostStatus = nullptr;
    EXPECT_EQ(esc_chk(&ctx), 0);
    EXPECT_EQ(qelgen_error(&ctx, 27, 0, nullptr), 0);
}

TEST(StatusProcedure, SeverityClassesComeFromTheCode) {
    struct Row {
        int32_t code;
        intptr_t severity;
    };
    // Neighboring codes can differ, as 57 and 59 have severity 2 but 58 has 0, so the classes are
    // lists and not ranges. The code counts in full: 65536 + 9 is not taken for 9.
    const Row rows[] = {{9, 1},   {56, 1},  {60, 1},  {4867, 1}, {57, 2}, {59, 2},
                        {527, 2}, {775, 2}, {784, 2}, {0, 0},    {10, 0}, {27, 0},
                        {58, 0},  {61, 0},  {776, 0}, {4868, 0}, {-9, 0}, {65536 + 9, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        Host host;
        FILTERCONTEXT ctx = makeContext(host);
        EXPECT_EQ(qelgen_error(&ctx, r.code, 0, nullptr), 0);
        ASSERT_EQ(host.calls.size(), 1u);
        const Host::Call &c = host.calls[0];
        EXPECT_EQ(c.kind, 3);
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.p1, 0);
        EXPECT_EQ(c.p2, 0);
        // The severity goes in the third parameter, beside the unchanged code.
        EXPECT_EQ(c.p3, r.severity);
        ASSERT_TRUE(c.hasBlock);
        EXPECT_EQ(c.block, kZeroBlock);
    }
}

TEST(StatusProcedure, FurtherWordsTravelInTheBlock) {
    const intptr_t words[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        int32_t count;
        const intptr_t *words;
        std::vector<intptr_t> block;
    };
    // The block holds ten words. Three are padded with zeros, twelve are cut to ten, and a
    // negative count or a null pointer gives a block of zeros.
    const Case cases[] = {
        {3, words, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}},
        {10, words, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {12, words, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {-1, words, kZeroBlock},
        {5, nullptr, kZeroBlock},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        Host host;
        FILTERCONTEXT ctx = makeContext(host);
        // One answer for each of the three calls below: message takes the first 1 without effect,
        // ask_yesno gets 0 and returns 0, and qelgen_error gets 1 and returns 61.
        host.answers = {1, 0, 1};
        message(&ctx, 500, c.count, c.words);
        EXPECT_EQ(ask_yesno(&ctx, 501, c.count, c.words), 0);
        EXPECT_EQ(qelgen_error(&ctx, 502, c.count, c.words), 61);
        ASSERT_EQ(host.calls.size(), 3u);
        const intptr_t kinds[] = {1, 2, 3};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(host.calls[i].kind, kinds[i]);
            EXPECT_EQ(host.calls[i].code, 500 + static_cast<intptr_t>(i));
            EXPECT_EQ(host.calls[i].block, c.block);
        }
    }
    Host host;
    FILTERCONTEXT ctx = makeContext(host);
    host.answers = {1};
    EXPECT_EQ(ask_yesno(&ctx, 9, 0, nullptr), 61);
    // A question carries the severity of its code as well: 9 belongs to class 1.
    EXPECT_EQ(host.calls.at(0).p3, 1);
    EXPECT_EQ(err_hand(&ctx, 784, 2, words), 0);
    EXPECT_EQ(host.calls.at(1).p3, 2);
    // The 2 passed to err_hand does not limit the words: the tenth one arrives too, so the array
    // given to it must hold at least ten.
    EXPECT_EQ(host.calls.at(1).block[9], 10);
}

} // namespace
