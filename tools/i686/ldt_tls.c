/*
 * Preloaded into Wine's 32-bit loader while it runs under qemu-user.
 *
 * qemu-user gives all threads of an emulated i386 process one global
 * descriptor table. On Linux each thread has TLS slots of its own in the
 * GDT; under qemu, set_thread_area from a new thread overwrites the slot
 * every other thread uses too. A thread keeps its own base only until it
 * loads the segment register again, which it does on the return from every
 * signal. Wine takes signals all the time (guard pages, its own SIGUSR1,
 * exceptions), and from then on the thread runs on another thread's data:
 * glibc's %gs (errno, malloc's arena, pthread_self) and Wine's %fs (the TEB).
 * The results are the faults "at random" of the i686 stage.
 *
 * The local descriptor table is shared by all threads on Linux as under
 * qemu, but a thread can own an entry of it. So this library gives every
 * thread an LDT entry of its own for %gs, and makes Wine take the LDT for
 * %fs too, which it does by itself when no GDT slot is to be had:
 *  - at load, the main thread moves %gs to its own entry and clears %fs
 *    (the preloader's GDT selector), so that Wine asks for a new slot;
 *  - Wine's request for a GDT slot (set_thread_area through syscall()) is
 *    refused, and Wine then gives each thread's TEB an LDT entry from 512
 *    up (it leaves 1 to 511 for a C library that keeps %gs in the LDT);
 *  - pthread_create puts the caller back on the GDT slot for the clone
 *    (glibc takes the slot number from %gs), and the new thread moves to an
 *    entry of its own before it runs anything else.
 * Entries of ended threads are used again oldest first, long after.
 *
 * Built for i386 (-m32) and, as an empty library, for the 64-bit Wine
 * programs that see the same LD_PRELOAD.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef __i386__

struct user_desc_ {
    unsigned int entry_number;
    unsigned int base_addr;
    unsigned int limit;
    unsigned int seg_32bit : 1;
    unsigned int contents : 2;
    unsigned int read_exec_only : 1;
    unsigned int limit_in_pages : 1;
    unsigned int seg_not_present : 1;
    unsigned int useable : 1;
};

enum { kFirstEntry = 1, kEntries = 511 }; /* Wine keeps 512 and up for itself */

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* The free entries, a ring: taken at the head, given back at the tail. */
static unsigned short ring[kEntries];
static unsigned head, count;
static unsigned short gdtSelector; /* glibc's own %gs, a GDT slot */
static pthread_key_t giveBackKey;

static unsigned short getGs(void) {
    unsigned short s;
    __asm__ volatile("movw %%gs,%0" : "=r"(s));
    return s;
}
static void setGs(unsigned short s) { __asm__ volatile("movw %0,%%gs" ::"r"(s) : "memory"); }
static unsigned threadBase(void) {
    unsigned base;
    __asm__ volatile("movl %%gs:0,%0" : "=r"(base)); /* glibc's TCB points at itself */
    return base;
}

static long rawSyscall(long number, long a, long b, long c) {
    long r;
    __asm__ volatile("int $0x80" : "=a"(r) : "0"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return r;
}

static void die(const char* what) {
    static const char prefix[] = "ldt_tls: ";
    write(2, prefix, sizeof prefix - 1);
    write(2, what, strlen(what));
    write(2, "\n", 1);
    _exit(126);
}

/* Writes entry `index` of the LDT as a flat 4 GiB data segment at `base`. */
static void writeEntry(unsigned index, unsigned base) {
    struct user_desc_ d;
    memset(&d, 0, sizeof d);
    d.entry_number = index;
    d.base_addr = base;
    d.limit = 0xfffff;
    d.seg_32bit = 1;
    d.limit_in_pages = 1;
    d.useable = 1;
    if (rawSyscall(SYS_modify_ldt, 0x11, (long)&d, sizeof d) != 0) die("modify_ldt failed");
}

/* Moves the calling thread's %gs to an LDT entry of its own. */
static void moveToOwnEntry(void) {
    const unsigned base = threadBase();
    pthread_mutex_lock(&lock);
    if (count == 0) die("more than 511 threads at once");
    const unsigned index = ring[head];
    head = (head + 1) % kEntries;
    --count;
    pthread_mutex_unlock(&lock);
    writeEntry(index, base);
    setGs((unsigned short)((index << 3) | 7));
    pthread_setspecific(giveBackKey, (void*)(unsigned long)index);
}

static void giveBack(void* value) {
    const unsigned index = (unsigned)(unsigned long)value;
    pthread_mutex_lock(&lock);
    ring[(head + count) % kEntries] = (unsigned short)index;
    ++count;
    pthread_mutex_unlock(&lock);
}

__attribute__((constructor)) static void start(void) {
    gdtSelector = getGs();
    if (gdtSelector & 4) return; /* already in the LDT: nothing to mend */
    for (unsigned i = 0; i < kEntries; ++i) ring[i] = (unsigned short)(kFirstEntry + i);
    count = kEntries;
    if (pthread_key_create(&giveBackKey, giveBack) != 0) die("no thread key");
    moveToOwnEntry();
    __asm__ volatile("movw %0,%%fs" ::"r"((unsigned short)0));
}

struct Start {
    void* (*routine)(void*);
    void* argument;
    sigset_t mask;
};

static void* startThread(void* p) {
    struct Start s = *(struct Start*)p;
    free(p);
    moveToOwnEntry();
    pthread_sigmask(SIG_SETMASK, &s.mask, NULL);
    return s.routine(s.argument);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* argument) {
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (!real)
        real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    if (gdtSelector & 4) return real(thread, attr, routine, argument);
    struct Start* s = malloc(sizeof *s);
    if (!s) return EAGAIN;
    s->routine = routine;
    s->argument = argument;
    sigset_t all;
    sigfillset(&all);
    /* No signal may reload %gs while it names the shared slot; the new
       thread starts with them all blocked and restores this mask itself. */
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, &all, &mask);
    s->mask = mask; /* the new thread frees s */
    const unsigned short own = getGs();
    const unsigned base = threadBase();
    pthread_mutex_lock(&lock);
    struct user_desc_ d;
    memset(&d, 0, sizeof d);
    d.entry_number = gdtSelector >> 3;
    d.base_addr = base;
    d.limit = 0xfffff;
    d.seg_32bit = 1;
    d.limit_in_pages = 1;
    d.useable = 1;
    int rc;
    if (rawSyscall(SYS_set_thread_area, (long)&d, 0, 0) != 0) {
        rc = EAGAIN;
    } else {
        setGs(gdtSelector);
        rc = real(thread, attr, startThread, s);
        setGs(own);
    }
    pthread_mutex_unlock(&lock);
    if (rc != 0) free(s);
    pthread_sigmask(SIG_SETMASK, &mask, NULL);
    return rc;
}

/* Wine asks for a GDT slot for %fs with set_thread_area through syscall();
   refused, it keeps each thread's TEB in an LDT entry of its own. */
long syscall(long number, ...) {
    static long (*real)(long, ...);
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
    va_end(args);
    if (number == SYS_set_thread_area && !(gdtSelector & 4)) {
        errno = ENOSYS;
        return -1;
    }
    if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

#endif /* __i386__ */
