/* Preloaded into a library process by the tests that count its system calls: counts the
 * semaphore operations (semop, semtimedop), the messages sent on sockets (send, sendto, sendmsg:
 * pcsc-lite's requests to pcscd) and the calls naming the UI host program (stat and access of a
 * path ending in "/corvex-uihost") and the connections to pcscd (connect to its socket, which
 * costs the service a thread each) and writes "<semaphore operations> <messages> <host look-ups>
 * <connections>" at exit to the file named by CORVEX_CALL_COUNTS. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

static atomic_ulong semaphoreOperations;
static atomic_ulong messages;
static atomic_ulong hostLookups;
static atomic_ulong connections;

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

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    static const char service[] = "/pcscd.comm";
    if (address != NULL && address->sa_family == AF_UNIX) {
        const struct sockaddr_un* local = (const struct sockaddr_un*)address;
        const size_t n = strnlen(local->sun_path, sizeof local->sun_path);
        if (n >= sizeof service - 1 && strncmp(local->sun_path + n - (sizeof service - 1), service, sizeof service - 1) == 0)
            atomic_fetch_add(&connections, 1);
    }
    return NEXT(connect)(fd, address, length);
}

static void lookup(const char* path) {
    static const char host[] = "/corvex-uihost";
    const size_t n = path ? strlen(path) : 0;
    if (n >= sizeof host - 1 && strcmp(path + n - (sizeof host - 1), host) == 0) atomic_fetch_add(&hostLookups, 1);
}

int stat(const char* path, struct stat* st) {
    lookup(path);
    return NEXT(stat)(path, st);
}

int stat64(const char* path, struct stat64* st) {
    lookup(path);
    return NEXT(stat64)(path, st);
}

int lstat(const char* path, struct stat* st) {
    lookup(path);
    return NEXT(lstat)(path, st);
}

int access(const char* path, int mode) {
    lookup(path);
    return NEXT(access)(path, mode);
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("CORVEX_CALL_COUNTS");
    if (path == NULL) return;
    FILE* f = fopen(path, "w");
    if (f == NULL) return;
    fprintf(f, "%lu %lu %lu %lu\n", atomic_load(&semaphoreOperations), atomic_load(&messages),
            atomic_load(&hostLookups), atomic_load(&connections));
    fclose(f);
}
