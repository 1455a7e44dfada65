/*
 * sysplat.h - stand-ins for the operating-system services the kernel expects:
 * private heaps, thread and process times, a monotonic clock and the
 * executable's path.
 */
#ifndef QUARN_SYSPLAT_H
#define QUARN_SYSPLAT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Private heaps: every block allocated from a heap is given back at once when
 * the heap is destroyed. All answer null / non-zero on failure. */
typedef struct SysHeap SysHeap;
SysHeap *SysHeapCreate(void);
void *SysHeapAlloc(SysHeap *heap, size_t size);
int SysHeapFree(SysHeap *heap, void *block); /* 0 on success */
int SysHeapDestroy(SysHeap *heap);           /* 0 on success */

/* Seconds on the monotonic clock ("wall" time). */
double SysWallSeconds(void);
/* Process user and kernel time in seconds (getrusage). */
double SysProcessUserSeconds(void);
double SysProcessKernelSeconds(void);
/* Calling thread's user and kernel time in seconds. */
double SysThreadUserSeconds(void);
double SysThreadKernelSeconds(void);

/* The folder of the running executable, with a trailing '/'; copied into
 * buffer (size bytes). Returns 0 on success. */
int SysExecutableFolder(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
