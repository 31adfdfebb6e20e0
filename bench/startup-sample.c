/* One sample of bench-startup in a process of its own: a plain C client that links nothing but
 * the C library, so the module's dlopen loads and relocates everything it needs itself.
 *
 *   bench-startup-sample MODULE            dlopen, C_Initialize, C_GetSlotList (count and list of
 *                                          the slots with a token), C_Finalize
 *   bench-startup-sample MODULE CYCLES     the same with CYCLES C_OpenSession + C_CloseSession
 *                                          on the first slot with a token before C_Finalize
 *
 * Prints "dlopen init list final slots cpu rss cycle calls": the four steps in milliseconds of
 * wall time, the slots with a token, the process's CPU time (user and system) in milliseconds, its
 * peak resident set in kB, the CPU time of one session cycle in milliseconds (0 without) and the
 * CPU time of C_Initialize, C_GetSlotList and C_Finalize together in milliseconds. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include "pkcs11/include/pkcs11_functions.h"

static double now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: bench-startup-sample MODULE [CYCLES]\n");
        return 2;
    }
    const long cycles = argc == 3 ? strtol(argv[2], NULL, 10) : 0;
    if (cycles < 0 || cycles > 100000) return 2;
    const double t0 = now(CLOCK_MONOTONIC);
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "bench-startup-sample: %s\n", dlerror());
        return 1;
    }
    CK_C_GetFunctionList getFunctionList = (CK_C_GetFunctionList)dlsym(handle, "C_GetFunctionList");
    CK_FUNCTION_LIST* f = NULL;
    if (getFunctionList == NULL || getFunctionList(&f) != CKR_OK || f == NULL) {
        fprintf(stderr, "bench-startup-sample: no function list in %s\n", argv[1]);
        return 1;
    }
    const double t1 = now(CLOCK_MONOTONIC);
    const double cpu1 = now(CLOCK_PROCESS_CPUTIME_ID);
    CK_C_INITIALIZE_ARGS args = {0};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = f->C_Initialize(&args);
    const double t2 = now(CLOCK_MONOTONIC);
    CK_ULONG count = 0;
    CK_SLOT_ID slots[64];
    if (rv == CKR_OK) rv = f->C_GetSlotList(CK_TRUE, NULL, &count);
    if (rv == CKR_OK && count > 64) rv = CKR_BUFFER_TOO_SMALL;
    if (rv == CKR_OK) rv = f->C_GetSlotList(CK_TRUE, slots, &count);
    const double t3 = now(CLOCK_MONOTONIC);
    const double cpu3 = now(CLOCK_PROCESS_CPUTIME_ID);
    double cycle = 0;
    if (rv == CKR_OK && cycles > 0) {
        if (count == 0) rv = CKR_TOKEN_NOT_PRESENT;
        const double c0 = now(CLOCK_PROCESS_CPUTIME_ID);
        for (long i = 0; rv == CKR_OK && i < cycles; ++i) {
            CK_SESSION_HANDLE session = 0;
            rv = f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, NULL, NULL, &session);
            if (rv == CKR_OK) rv = f->C_CloseSession(session);
        }
        cycle = (now(CLOCK_PROCESS_CPUTIME_ID) - c0) / (double)cycles;
    }
    const double t4 = now(CLOCK_MONOTONIC);
    const double cpu4 = now(CLOCK_PROCESS_CPUTIME_ID);
    const CK_RV finalRv = f->C_Finalize(NULL);
    const double t5 = now(CLOCK_MONOTONIC);
    const double cpu5 = now(CLOCK_PROCESS_CPUTIME_ID);
    if (rv != CKR_OK || finalRv != CKR_OK) {
        fprintf(stderr, "bench-startup-sample: %s answers 0x%lx\n", argv[1], rv != CKR_OK ? rv : finalRv);
        return 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    printf("%.4f %.4f %.4f %.4f %lu %.4f %ld %.6f %.4f\n", t1 - t0, t2 - t1, t3 - t2, t5 - t4, (unsigned long)count,
           cpu, usage.ru_maxrss, cycle, (cpu3 - cpu1) + (cpu5 - cpu4));
    return 0;
}
