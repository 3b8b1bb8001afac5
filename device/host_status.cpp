// The host's status procedure: progress, stop requests, messages, questions
// and errors all travel through it, as numeric codes only.  The progress is
// measured on the input stream: its length once, then the share read so far
// after every band.
#include "port/last_reason.h"

#include <kuvet/device.h>
#include <kuvet/status.h>
#include <kuvet/stream.h>

#include <algorithm>

namespace {

constexpr intptr_t kStopConfirmation = 61;

HOSTSTATUSPROC statusProc(const FILTERCONTEXT *ctx) {
    return ctx->pHostStatus != nullptr ? ctx->pHostStatus->pfnStatus : nullptr;
}

intptr_t hostValue(const FILTERCONTEXT *ctx) {
    return ctx->pHostStatus != nullptr ? ctx->pHostStatus->dwStatusParam : 0;
}

// How serious the host should take a code; it picks its own wording.
intptr_t severityClass(int32_t code) {
    switch (code) {
    case 9:
    case 56:
    case 60:
    case 4867:
        return 1;
    case 57:
    case 59:
    case 527:
    case 775:
    case 784:
        return 2;
    default:
        return 0;
    }
}

int32_t reportWithWords(FILTERCONTEXT *ctx, int32_t code, intptr_t kind, int32_t count,
                        const intptr_t *words) {
    intptr_t block[KUVET_REPORT_WORDS] = {};
    if (words != nullptr) {
        const int32_t n = std::clamp<int32_t>(count, 0, KUVET_REPORT_WORDS);
        std::copy(words, words + n, block);
    }
    return err_hand(ctx, code, static_cast<int32_t>(kind), block);
}

} // namespace

extern "C" {

intptr_t CallGetSet_Status(HOSTSTATUSPROC proc, intptr_t host, intptr_t kind, intptr_t code,
                           intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
    if (proc == nullptr)
        return 0;
    intptr_t answer = proc(host, kind, code, p1, p2, p3, p4);
    if (answer != 0 && kind == KUVET_REPORT_PROGRESS && code == 0) {
        // A stop request is only honoured once the host confirms it.
        intptr_t block[KUVET_REPORT_WORDS] = {};
        answer = proc(host, KUVET_REPORT_QUESTION, kStopConfirmation, 0, 0, 0,
                      reinterpret_cast<intptr_t>(block));
    }
    return answer;
}

int32_t esc_chk(FILTERCONTEXT *ctx) {
    const HOSTSTATUSPROC proc = statusProc(ctx);
    if (proc == nullptr)
        return 0;
    if (CallGetSet_Status(proc, hostValue(ctx), KUVET_REPORT_PROGRESS, 0, ctx->nPercent, 0, 0, 0) ==
        0)
        return 0;
    ctx->nError = 0;
    return KUVET_STATUS_CANCELLED;
}

int32_t err_hand(FILTERCONTEXT *ctx, int32_t code, int32_t kind, const intptr_t *block) {
    const HOSTSTATUSPROC proc = statusProc(ctx);
    if (proc == nullptr)
        return 0;
    const intptr_t answer =
        CallGetSet_Status(proc, hostValue(ctx), kind, code, 0, 0, severityClass(code),
                          reinterpret_cast<intptr_t>(block));
    return answer != 0 ? KUVET_STATUS_CANCELLED : 0;
}

void message(FILTERCONTEXT *ctx, int32_t code, int32_t count, const intptr_t *words) {
    reportWithWords(ctx, code, KUVET_REPORT_MESSAGE, count, words);
}

int32_t ask_yesno(FILTERCONTEXT *ctx, int32_t code, int32_t count, const intptr_t *words) {
    return reportWithWords(ctx, code, KUVET_REPORT_QUESTION, count, words);
}

// The reason is set before the host hears the code, so its status
// procedure may ask for it; a more precise one set earlier stays.
int32_t qelgen_error(FILTERCONTEXT *ctx, int32_t code, int32_t count, const intptr_t *words) {
    kv::ReasonScope scope;
    kv::setReasonForStatus(code);
    return reportWithWords(ctx, code, KUVET_REPORT_ERROR, count, words);
}

void set_err(FILTERCONTEXT *ctx, int32_t code) {
    ctx->nError = code;
}

// The progress measured on the input stream.

// The stream is left where it was.
int32_t FileLengthQelio(uintptr_t stream) {
    const int32_t position = qelSeek(stream, 0, QEL_SEEK_CUR);
    if (position == -1)
        return -1;
    const int32_t size = qelSeek(stream, 0, QEL_SEEK_END);
    qelSeek(stream, position, QEL_SEEK_SET);
    return size;
}

void Get_File_Size_Qelio(uintptr_t stream, FILTERCONTEXT *ctx) {
    ctx->nFileSize = FileLengthQelio(stream);
}

// The product is formed in 64 bits, so streams of any length give 0..100;
// a position that cannot be read counts as 0, one past the end as 100.
void Get_Percent_Qelio(uintptr_t stream, FILTERCONTEXT *ctx) {
    const int32_t position = qelSeek(stream, 0, QEL_SEEK_CUR);
    if (ctx->nFileSize <= 0) {
        ctx->nPercent = 0;
        return;
    }
    const int64_t percent = int64_t{position} * 100 / ctx->nFileSize;
    ctx->nPercent = static_cast<int32_t>(std::clamp<int64_t>(percent, 0, 100));
}

} // extern "C"
