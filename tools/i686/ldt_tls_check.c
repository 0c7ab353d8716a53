/*
 * Checks the mend of tools/i686/ldt_tls.c under qemu-user: thread A writes
 * its thread-local value, thread B starts (and writes its own), then A takes
 * a signal and reads its value again. A thread that came back from the
 * signal on the other thread's data reads B's value.
 * Exits 0 when A reads its own value, 1 when it reads B's.
 */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static __thread volatile int value;
static volatile int bStarted, signalled;

static void onSignal(int s) {
    (void)s;
    signalled = 1;
}

static void* threadB(void* p) {
    (void)p;
    value = 2;
    bStarted = 1;
    return NULL;
}

static void* threadA(void* p) {
    value = 1;
    pthread_t b;
    if (pthread_create(&b, NULL, threadB, NULL) != 0) return (void*)2;
    while (!bStarted) usleep(1000);
    raise(SIGUSR1);
    *(int*)p = value;
    pthread_join(b, NULL);
    return NULL;
}

int main(void) {
    signal(SIGUSR1, onSignal);
    int seen = 0;
    pthread_t a;
    if (pthread_create(&a, NULL, threadA, &seen) != 0) return 2;
    pthread_join(a, NULL);
    printf("ldt_tls_check: after a signal, thread A reads %s value (%d)\n", seen == 1 ? "its own" : "another thread's",
           seen);
    return seen == 1 ? 0 : 1;
}
