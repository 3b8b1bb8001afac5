// qelDecodePropertySet on any bytes: every value it hands out must lie in
// the input (or in its own text buffer, which is read to its end here), the
// result is -1 or the number of values visited, and a damaged set says why.
#include "fuzz_check.h"

#include <kuvet/status.h>
#include <kuvet/storage.h>

#include <cstdint>
#include <cstring>

namespace {

struct Bounds {
    const uint8_t *begin, *end;
    int32_t visits;
};

int32_t visit(void *context, const QELPROPERTY *p) {
    auto *b = static_cast<Bounds *>(context);
    ++b->visits;
    if (p->kind == QEL_PROP_BYTES || p->kind == QEL_PROP_CLSID)
        FUZZ_CHECK(p->bytes >= b->begin && p->bytes + p->byteLength <= b->end);
    if (p->kind == QEL_PROP_TEXT || p->kind == QEL_PROP_NAME) {
        volatile size_t sum = 0;
        for (uint32_t i = 0; i < p->textLength; ++i) // every byte of the text is there
            sum = sum + static_cast<unsigned char>(p->text[i]);
        FUZZ_CHECK(p->text[p->textLength] == '\0');
    }
    if (p->name != nullptr)
        FUZZ_CHECK(std::strlen(p->name) < (1u << 30));
    FUZZ_CHECK(p->count == 0 || p->index < p->count);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bounds b{data, data + size, 0};
    const int32_t result = qelDecodePropertySet(data, static_cast<uint32_t>(size), visit, &b);
    FUZZ_CHECK(result == -1 || result == b.visits);
    if (result < 0) {
        KUVETREASON reason{};
        GetLastReason(&reason);
        FUZZ_CHECK(reason.nReason != KUVET_REASON_NONE);
    }
    return 0;
}
