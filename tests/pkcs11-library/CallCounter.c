/* Preloaded into a library process by the tests that count its system calls: counts the
 * semaphore operations (semop, semtimedop) and the messages sent on sockets (send, sendto,
 * sendmsg: pcsc-lite's requests to pcscd) and writes "<semaphore operations> <messages>" at exit
 * to the file named by CORVEX_CALL_COUNTS. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/types.h>

static atomic_ulong semaphoreOperations;
static atomic_ulong messages;

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int semop(int id, struct sembuf* ops, size_t n) {
    atomic_fetch_add(&semaphoreOperations, 1);
    return NEXT(semop)(id, ops, n);
}

int semtimedop(int id, struct sembuf* ops, size_t n, const struct timespec* timeout) {
    atomic_fetch_add(&semaphoreOperations, 1);
    return NEXT(semtimedop)(id, ops, n, timeout);
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
    atomic_fetch_add(&messages, 1);
    return NEXT(send)(fd, buf, len, flags);
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t tolen) {
    atomic_fetch_add(&messages, 1);
    return NEXT(sendto)(fd, buf, len, flags, to, tolen);
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
    atomic_fetch_add(&messages, 1);
    return NEXT(sendmsg)(fd, msg, flags);
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("CORVEX_CALL_COUNTS");
    if (path == NULL) return;
    FILE* f = fopen(path, "w");
    if (f == NULL) return;
    fprintf(f, "%lu %lu\n", atomic_load(&semaphoreOperations), atomic_load(&messages));
    fclose(f);
}
