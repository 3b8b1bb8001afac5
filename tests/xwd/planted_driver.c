/* A library planted as vordel.flt where a user works: if anything loads it,
 * its constructor leaves a file named "planted-driver-ran" in the current
 * directory, which the test looks for. */
#include <stdio.h>

__attribute__((constructor)) static void planted(void) {
    FILE *f = fopen("planted-driver-ran", "w");
    if (f != NULL)
        fclose(f);
}

void fltLoadPointers(void *library) {
    (void)library;
    planted();
}
