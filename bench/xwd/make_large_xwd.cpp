// kuvet_make_large_xwd KIND OUT [WIDTH HEIGHT]: writes a large XWD picture
// (KIND: true_xvfb, pseudo_xvfb, true_netpbm, true_im; default 4000 x 3000).
#include "bench/xwd/large_xwd.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    kv::bench::LargeKind kind;
    if ((argc != 3 && argc != 5) || !kv::bench::ParseLargeKind(argv[1], &kind)) {
        std::fprintf(stderr, "usage: %s true_xvfb|pseudo_xvfb|true_netpbm|true_im OUT [W H]\n",
                     argv[0]);
        return 2;
    }
    const uint32_t w = argc == 5 ? static_cast<uint32_t>(std::atoi(argv[3])) : 4000;
    const uint32_t h = argc == 5 ? static_cast<uint32_t>(std::atoi(argv[4])) : 3000;
    if (!kv::bench::WriteLargeXwd(argv[2], kind, w, h)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
