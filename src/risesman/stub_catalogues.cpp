// Placeholder of the message catalogues until they are built: the built-in
// texts only.
#include <string.h>

#include "smint.h"

extern "C" {
// The texts are printf formats, so the arguments must match the conversions of the chosen id: 55,
// for example, takes a string, an unsigned number and a string. Ids not listed give null. The
// strings are constants and must not be freed.
const char *RiMessageBuiltInText(RtInt32 id) {
  switch (id) {
  case 0:
    return "Warning: Unknown message id: %d\n";
  case 1:
    return "Open messages file";
  case 2:
    return "Debug: %s\n";
  case 3:
    return "%s\n";
  case 4:
    return "Warning: %s\n";
  case 5:
    return "Error: %s\n";
  case 9:
    return "\"%s:%d\": Assertion failed: %s\n";
  case 16:
    return "QUARN(status[0x%x], module[%u], code[%u]):\n   %s\n";
  case 55:
    return "Message file syntax error at \"%s:%u\":\n   \"%s\"\n";
  case 56:
    return "Failed to load message file \"%s\"\n";
  default:
    return nullptr;
  }
}
// The pool doubles as the started mark: a second start is refused while it exists, and purge and
// terminate are refused without it.
RtStatus RiMessageCataloguesInitialise(RtSmCatalogueState *s) {
  if (s->pool)
    return RI_ERR_BAD_ARG;
  s->pool = RiFreeListCreate(0x170005u, sizeof(RtMessageCatalogue));
  s->language = RiSesmanStringDuplicate("english_uk");
  return s->pool ? RI_OK : RI_ERR_NO_MEMORY;
}
RtStatus RiMessageCataloguesPurge(RtSmCatalogueState *s) {
  if (!s->pool)
    return RI_ERR_BAD_ARG;
  return RI_OK;
}
RtStatus RiMessageCataloguesTerminate(RtSmCatalogueState *s) {
  if (!s->pool)
    return RI_ERR_BAD_ARG;
  RiFreeListDestroy(s->pool);
  // Clearing the pool allows a later initialise.
  s->pool = nullptr;
  RiDeallocate(s->language);
  s->language = nullptr;
  return RI_OK;
}
// The catalogue is only tested for null; the text depends on the id alone. A caller's buffer must
// hold 1024 bytes. With none given the result lies in work buffer 0, which the next user of that
// buffer overwrites.
void *RiMessageIdGetGStringBody(const void *cat, RtInt32 id, void *buffer) {
  if (!cat)
    return nullptr;
  const char *t = RiMessageBuiltInText(id);
  if (!t)
    return nullptr;
  if (!buffer)
    buffer = RiGStringWorkBuffer(0, 1024);
  if (!buffer)
    return nullptr;
  // Copying through "%s" keeps conversions inside the text unexpanded, so id 2 yields "Debug: %s"
  // for the caller to format.
  snprintf((char *)buffer, 1024, "%s", t);
  return buffer;
}
RtMessageCatalogue *RiMessageCatalogueCreate(RtInt32, RtInt32, RtInt32,
                                             const char *, RtNat32) {
  return nullptr;
}
RtStatus RiMessageCatalogueLoad(RtMessageCatalogue *, const void *) {
  return RI_ERR_BAD_ARG;
}
RtStatus RiMessageCatalogueReset(RtMessageCatalogue *) {
  return RI_ERR_BAD_ARG;
}
void *RiMessageCatalogueLookup(RtMessageCatalogue *, RtInt32, void *) {
  return nullptr;
}
RtStatus RiMessageNameIdMake(const void *, RtInt32, void *) {
  return RI_ERR_BAD_ARG;
}
RtInt32 RiMessageNameIdParse(const void *, const void **, const void **) {
  return 0;
}
RtStatus RiMessageMainCatalogueLoad(void) { return RI_OK; }
RtStatus RiSesmanSetLanguage(const void *) { return RI_OK; }
}
