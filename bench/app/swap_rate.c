/* Preloaded into the real program (LD_PRELOAD) to measure the frame rate it achieves: notes
 * the time of every buffer swap and, at process exit, writes them to the file named by
 * KF_SWAP_TIMES, one line per swap in seconds. The program itself is unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kMostSwaps = 1 << 16 };
static double swapTimes[kMostSwaps];
static int swaps;

void glfwSwapBuffers(void* window) {
    static void (*real)(void*);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "glfwSwapBuffers");
    if (real) real(window);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (swaps < kMostSwaps) swapTimes[swaps++] = (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

__attribute__((destructor)) static void writeSwapTimes(void) {
    const char* path = getenv("KF_SWAP_TIMES");
    if (!path) return;
    FILE* out = fopen(path, "w");
    if (!out) return;
    for (int i = 0; i < swaps; ++i)
        fprintf(out, "%.6f\n", swapTimes[i]);
    fclose(out);
}
