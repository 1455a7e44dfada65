// persist.cpp - the persistence hooks of the surface module: the data-object
// write and read entries through which surface and curve classes store
// their data, kept in line with the object I/O manager.
#include "risurf/surfint.h"

namespace {

bool objectIoStarted() { return RiModuleIsInitialised(RI_MODULE_OBJIO, 0) == 0; }

} // namespace

RtStatus surfPersistenceStart(SurfState *s) {
    s->dataWrite = s->dataRead = s->iomEntry = nullptr;
    s->objectTypeRegistered = false;
    s->archiveTypesRegistered = false;
    return 0;
}

RtStatus surfPersistenceUpdate(SurfState *s) {
    if (objectIoStarted()) {
        s->iomEntry = RiCallBackGet(0x950006u);
        s->dataWrite = RiCallBackGet(0x700004u);
        s->dataRead = RiCallBackGet(0x700005u);
    } else {
        s->iomEntry = s->dataWrite = s->dataRead = nullptr;
    }
    return 0;
}

RtStatus surfPersistenceTerminate(SurfState *s) {
    s->dataWrite = s->dataRead = s->iomEntry = nullptr;
    return 0;
}
