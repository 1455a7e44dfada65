// pending.cpp - weak stand-ins for the parts of the archive module built on
// top of its core: the built-in value, image, shader and view tags, the null
// and embedded-stream tags, the text form's reader and writer, the archive
// streams on file handles and the image codecs. Each answers "not available"
// until its strong definition is linked in.
#include "rismaio/smaint.h"

#define WEAK __attribute__((weak))

extern "C" {

WEAK RcTagIntBase *smaNewTagEmbeddedROB(void) { return nullptr; }
WEAK RcTagIntBase *smaNewTagNull(void) { return nullptr; }
WEAK RcTagIntBase *smaNewValueTag(RtNat32) { return nullptr; }
WEAK RcTagIntBase *smaNewImageTag(RtNat32) { return nullptr; }
WEAK RcTagIntBase *smaNewShaderTag(RtNat32) { return nullptr; }
WEAK RcTagIntBase *smaNewViewTag(RtNat32) { return nullptr; }

WEAK RcReader *smaNewTextReader(RcElementHandler *, RcDataSource *, RtNat32) { return nullptr; }
WEAK RcWriter *smaNewTextWriter(RcDataSource *) { return nullptr; }

WEAK RtStatus RiSMAStreamOpen(void *, RtNat32) { return 2; }
WEAK RtStatus RiSMAStreamClose(void *) { return 2; }
WEAK RtStatus RiSMAStreamWriteObject(void *, void *) { return 2; }
WEAK RtStatus RiSMAStreamReadObject(void *, void *) { return 2; }
WEAK RtStatus RiSMAStreamReadObjectOfType(void *, RtNat32, void *) { return 2; }
WEAK RtStatus RiSMAStreamNextObjectType(void *, RtNat32 *type) {
    if (type) *type = 0;
    return 2;
}
WEAK RtStatus RiSMAStreamCountObjects(void *, RtNat32 *count) {
    if (count) *count = 0;
    return 2;
}
WEAK RtVersion RiSMAStreamGetVersion(void *) { return 0; }
WEAK RcDataSource *RiSMAStreamFind(void *) { return nullptr; }
WEAK RtStatus RiSMAStreamSetCallBack(RcDataSource *source, RtNat32 id, RtFunc function) {
    if (!source || source->Kind() != 1) return RI_ERR_BAD_ARG;
    return ((RcDataSourceUser *)source)->SetCallBack(id, function);
}
WEAK RtStatus RiSMAImageCodecGet(RtNat32, RtFunc *, RtFunc *) { return 2; }
WEAK RtStatus RiSMAImageCodecSet(RtNat32, RtFunc, RtFunc) { return 2; }

} // extern "C"
