// Placeholder of the application files until they are built: names are
// opened as given, then along the path lists joined with '/'.
#include <string.h>

#include "smint.h"

extern "C" {
// The top two bits of the value choose the operation: 0x40000003 sets bits 0 and 1, 0x80000001
// clears bit 0, and 0x5 replaces the whole word. The set bit is tested first, so it wins when both
// are given.
RtStatus RiSesmanFlagsUpdate(RtNat32 *w, RtNat32 v) {
  if (v & 0x40000000u)
    *w |= v & 0x3FFFFFFFu;
  else if (v & 0x80000000u)
    *w &= ~v;
  else
    *w = v;
  return RI_OK;
}
RtStatus RiApplicationInitialise(RtSmFilesState *s) {
  if (s->started)
    return RI_ERR_BAD_ARG;
  RtStatus st = RiTextReaderStart(s);
  if (st != RI_OK)
    return st;
  // Marked as started only after the text reader is running, so a failed start can be tried again.
  s->started = 1;
  return RI_OK;
}
RtStatus RiApplicationPathTextsInitialise(void) { return RI_OK; }
RtStatus RiApplicationCheckStarted(RtSmFilesState *s) {
  return s->started ? RI_OK : RI_ERR_BAD_ARG;
}
RtStatus RiApplicationTerminate(RtSmFilesState *s) {
  if (!s->started)
    return RI_ERR_BAD_ARG;
  RiTextReaderStop(s);
  for (auto &l : s->lists) {
    for (int i = 0; i < l.count; ++i)
      RiDeallocate(l.paths[i]);
    RiDeallocate(l.paths);
    RiDeallocate(l.flags);
    // Resetting the list zeroes its count, capacity and pointers, so paths added after a restart
    // begin with an empty list.
    l = {};
  }
  s->started = 0;
  return RI_OK;
}
// Adds a path to the end of list 0 to 4. A path already there, compared byte for byte, is not
// added again and its existing index is returned. The list keeps its own copy of the text.
RtStatus RiApplicationModifyPathBody(RtInt32 list, const void *path, RtNat32,
                                     RtInt32 *index) {
  if (!smState || list < 0 || list > 4 || !path)
    return RI_ERR_BAD_ARG;
  RtSmPathList &l = smState->files.lists[list];
  for (int i = 0; i < l.count; ++i)
    if (!strcmp((char *)l.paths[i], (const char *)path)) {
      if (index)
        *index = i;
      return RI_OK;
    }
  // Both arrays share one capacity and must grow together; the eleventh path raises it from 10 to
  // 20.
  if (l.count == l.capacity) {
    l.capacity += 10;
    l.paths = (void **)RiReallocate(l.paths, sizeof(void *) * l.capacity);
    l.flags = (RtNat32 *)RiReallocate(l.flags, 4 * l.capacity);
  }
  l.paths[l.count] = RiSesmanStringDuplicate((const char *)path);
  l.flags[l.count] = 0;
  if (index)
    *index = l.count;
  l.count++;
  return RI_OK;
}
RtStatus RiApplicationPathSplit(const void *, void **d, void **f) {
  *d = *f = nullptr;
  return RI_ERR_BAD_ARG;
}
RtStatus RiApplicationFileOpen(const void *name, RtNat32, void **found,
                               FILE **file, RtNat32 *result) {
  // Static because the found argument can point at it after the return. Callers must not free it,
  // and the next search along the list overwrites it.
  static char path[4096];
  if (result)
    *result = 0;
  // The name as given comes first, then the paths of list 0 in order; the first file that opens
  // ends the search.
  FILE *f = fopen((const char *)name, "rb");
  if (!f && smState)
    for (int i = 0; i < smState->files.lists[0].count && !f; ++i) {
      snprintf(path, sizeof path, "%s/%s",
               (char *)smState->files.lists[0].paths[i], (const char *)name);
      for (char *p = path; *p; ++p)
        if (*p == '\\')
          *p = '/';
      f = fopen(path, "rb");
    }
  // Without a file argument the call only tests whether the file can be opened, and closes it
  // again.
  if (file)
    *file = f;
  else if (f)
    fclose(f);
  if (found)
    *found = f ? path : nullptr;
  return f ? RI_OK : 2;
}
RtInt32 RiApplicationFileTryOpen(const void *, RtNat32, FILE **f) {
  if (f)
    *f = nullptr;
  return 6;
}
RtStatus RiApplicationFileClose(FILE *f, const void *) {
  // A null file and a failed close both give 2.
  return f && fclose(f) == 0 ? RI_OK : 2;
}
void *RiSesmanFileOpenCallback(const char *, RtNat32, RtNat32) {
  return nullptr;
}
RtStatus RiSesmanFileCloseCallback(void *) { return 2; }
RtStatus RiSesmanFileNameCallback(const char *, const char *, const char **,
                                  RtInt32) {
  return 2;
}
RtStatus RiSesmanFileWrite(void *, const void *, RtNat32) { return 2; }
RtStatus RiSesmanFileRead(void *, void *, RtNat32) { return 2; }
RtStatus RiSesmanFileSeek(void *, long) { return 2; }
RtStatus RiPathStepsBegin(RtPathSteps *, const void *, const void *,
                          const void *) {
  return 2;
}
void *RiPathStepsRoot(RtPathSteps *) { return nullptr; }
// Reports no further step, so a loop over the steps ends at once.
RtInt32 RiPathStepsMore(RtPathSteps *) { return 0; }
void *RiPathStepsNext(RtPathSteps *) { return nullptr; }
RtStatus RiPathStepsRewind(RtPathSteps *) { return RI_OK; }
RtNat32 RiSesmanShaderGetClass(RtShaderPrototype *, RtShader *, RtNat32 *) {
  return 0;
}
uintptr_t RiSesmanShaderGetType(RtShaderPrototype *, RtShader *) { return 0; }
}
