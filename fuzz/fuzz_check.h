// A failed expectation of a fuzz target: says which, then aborts, which
// libFuzzer reports as a crash and saves the input for.
#ifndef KUVET_FUZZ_FUZZ_CHECK_H
#define KUVET_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
