// rfole.cpp - the framework object that carries entities through the
// clipboard and drags, its stored forms, the clipboard's data source and
// the cut, copy and paste helpers.

#include "quarnfw/rfole.h"

#include "quarnwincls.h"

WC_IMPLEMENT_SERIAL(RcObject, WcObject, 1)

RcObject::RcObject() = default;

RcObject::~RcObject() {
    RiEntityRefDestroy(m_readEntities);
    RiEntityRefDestroy(m_readHandles);
}

void RcObject::Serialize(WcArchive &) {}

int RcObject::CountValid() { return 0; }

bool RcOleDataSource::OnRenderData(uint32_t, WnGlobal *) { return false; }

RtStatus RfOleRegisterTypes(void) { return 2; }
WcOleDataSource *RfOleCreateDataSource(RtEntityRef *, int, int) { return nullptr; }
WcOleDataSource *RfOleCutEntities(RtEntityRef *) { return nullptr; }
int RfOleIsCutPending(void) { return 0; }
RtStatus RfOleMakeObjectList(WcObList &, RtEntityRef *, int, WnWindow) { return 0; }
WnStream RfOleWriteObjects(WcObList &, const char *) { return nullptr; }
int RfOleReadObjects(WcObList &, WcOleDataObject *, const char *) { return 0; }
int RfOleReadClipboardObjects(WcObList &, const char *) { return 0; }
RtEntityRef *RfOleTakeObjectResults(WcObList &, int *, RtEntityRef **, WnWindow *) { return nullptr; }
void RfOleDeleteFirstObject(WcObList &) {}
RtEntityRef *RfOlePasteEntities(int *, RtEntityRef **, WnWindow *) { return nullptr; }
RtEntityRef *RfOlePasteEntityHeaders(int *, RtEntityRef **, WnWindow *) { return nullptr; }
int RfOleClipboardHasEntity(RtEntity *, WnWindow) { return 0; }
void RfOleEmptyClipboard(WnWindow) {}
void RfOleEmptyClipboardOf(WcWnd *) {}
int RfClipboardHasFormat(const char *) { return 0; }
int RfOleDataHasFormat(WcOleDataObject *, const char *) { return 0; }
RtEntityRef *RfOleClipboardReferences(void) { return nullptr; }
RtStatus RfOleDestroyClipboardEntity(int) { return 0; }
RtEntityRef *RfOleResolveHandles(RtEntityRef *, RtEntityRef *) { return nullptr; }
RfLoadStringHook RfSetLoadStringHook(RfLoadStringHook) { return nullptr; }
RfLoadStringHook RfGetLoadStringHook(void) { return nullptr; }
