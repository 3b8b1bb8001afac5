/* Links the installed library and calls it: version and a setup block. */
#include <kuvet/filter.h>
#include <kuvet/memory.h>

#include <stdio.h>

int main(void) {
    const uintptr_t setup = xCreateSetup(0, 0, 0, 0);
    printf("version %08X setup %s\n", (unsigned)xQELGetFilterVersion(), setup ? "made" : "failed");
    return xQELGetFilterVersion() == KUVET_FILTER_VERSION && setup != 0 && xDestroySetup(setup) == 0
               ? 0
               : 1;
}
