/*
 * rfole.h - kernel entities on the clipboard and in drags: the framework
 * object RcObject that carries a list of entities, its two stored forms (the
 * object-I/O type "FWObject" with the handle block "GenPtr64", and the
 * archive types of the same names), the clipboard formats that carry it, the
 * data source that writes it when a reader asks, and the helpers that cut,
 * copy, paste and test the clipboard.
 *
 * Clipboard formats (registered by name), always a stream of bytes:
 *   RF_CF_SMA_OBJECT         every entity written in full;
 *   RF_CF_SMA_OBJECT_HEADER  every entity written as its header only;
 *   RF_CF_OBJECT, RF_CF_OBJECT_HEADER the same under older names (read by
 *   the drop target, never offered).
 * Both forms of a pair are offered together; a reader needs both names of a
 * pair to treat the data as framework entities.
 *
 * Stream layout: a class-framework archive (WcArchive, 4096-byte buffer)
 * holding a 32-bit count of objects (1 in practice), then each RcObject
 * (WriteObject, class "RcObject", schema 1), whose Serialize writes an
 * object-I/O stream through the archive: one object of type 0x170081.
 *
 * Object-I/O type 0x170081 "FWObject" (version 2): process id (RtInt32),
 * window (RtInt32 low word, then RtInt32 high word; version 1 wrote the low
 * word only), count (RtNat32, the source entities that still exist), count
 * entities (data-object type 0x1170001, or 0x1170004 for headers; null when
 * the entity may not be read), count handle blocks (0x170080).
 *
 * Object-I/O type 0x170080 "GenPtr64" (version 1): a size (RtNat32, 8 here),
 * a high word and a low word (RtInt32 each); a block of size 4 (older
 * writers) holds the value in its low word alone.
 *
 * Archive types: 0x1703FE "GenPtr64" with attributes 1 "low" and 2 "high"
 * (RtNat32 each; older archives hold the value in "high" alone), 0x1703FF
 * "FWObject" with attributes 1 "pid", 2 "hwnd", 3 "count" (declared, not
 * used) and 4 "hwnd_high", whose children are, per existing entity, an
 * "Entity" (0x17000A) or "EntityHeader" (0x17000B) element and a "GenPtr64"
 * element. The archive's type map pairs 0x1703FF with 0x170081.
 *
 * Handle values: the handles lists handed out here hold the writer's entity
 * handle values in the entity field of their nodes. They are numbers, never
 * entities of this process: they are only compared (RfOleResolveHandles),
 * never followed.
 *
 * Everything runs on the user-interface thread.
 */
#ifndef QUARN_RFOLE_H
#define QUARN_RFOLE_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"
#include "wcarchive.h"
#include "wcole.h"

class WcArchive;
class WcObList;
class WcWnd;

#define RF_CF_SMA_OBJECT "Sunmill FW SMA Object"
#define RF_CF_SMA_OBJECT_HEADER "Sunmill FW SMA Object Header"
#define RF_CF_OBJECT "Sunmill FW Object"
#define RF_CF_OBJECT_HEADER "Sunmill FW Object Header"

/* Object-I/O and archive types of the framework. */
enum : RtNat32 {
    RF_OBJECT_GENPTR64 = 0x170080u,
    RF_OBJECT_FWOBJECT = 0x170081u,
    RF_ARCHIVE_GENPTR64 = 0x1703FEu,
    RF_ARCHIVE_FWOBJECT = 0x1703FFu
};

/* The framework message a paste sends to the application window of the
 * process that made a cut, once per pasted entity (first value 0, second
 * the entity's index in the payload). */
enum : uint32_t { RF_MSG_CUT_PASTED = 0xC005Fu };

/* The object that carries entities through the clipboard and drags. */
class RC_API RcObject : public WcObject {
    WC_DECLARE_SERIAL(RcObject)
public:
    RcObject();
    ~RcObject() override;   // frees the two read lists
    RcObject(const RcObject &) = delete;
    RcObject &operator=(const RcObject &) = delete;

    /* Storing: the source entities as an object-I/O stream; loading: the
     * read lists, process id and window. A stream that cannot be read fails
     * the archive (WcArchive::Fail) and leaves the read lists empty. */
    void Serialize(WcArchive &ar) override;
    /* The number of source entities that still exist (generic variable 4
     * can be read); each that does not is reported in a warning box (text
     * 8153, caption 8152) and sets the clipboard's stale flag. */
    int CountValid();

    RtEntityRef *m_entities = nullptr;       // source entities (not owned)
    int32_t m_processId = 0;                 // the writer's process, after reading
    RtEntityRef *m_readEntities = nullptr;   // entities made by reading (owned)
    RtEntityRef *m_readHandles = nullptr;    // the writer's handle values (owned; never followed)
    int m_header = 0;                        // non-zero: entities as headers
    WnWindow m_windowRead = nullptr;         // the window the writer named
    WnWindow m_windowToWrite = nullptr;      // the window to name when writing
};

/* The data source of the framework's clipboard: renders the two SMA formats
 * from the clipboard reference list when a reader first asks. */
class RC_API RcOleDataSource : public WcOleDataSource {
public:
    bool OnRenderData(uint32_t format, WnGlobal *block) override;
};

/* Fetches the archive callbacks, declares the object-I/O types 0x170080 and
 * 0x170081 and, when the archive module offers its define-type, add-attribute
 * and type-map callbacks, the two archive types and their type-map pair. The
 * OR of the steps: 0x40000006 when an archive type cannot be defined, bit
 * 0x2 when callbacks are missing. */
RC_API RtStatus RfOleRegisterTypes(void);

/* A new data source for the entities (null without entities unless empty is
 * set): clears the pending-cut flag, destroys the previous clipboard
 * references, makes new references to the entities (unless empty) and
 * offers both SMA formats for rendering; with setClipboard the source goes
 * onto the clipboard (which owns it from then on). Null on failure. */
RC_API WcOleDataSource *RfOleCreateDataSource(RtEntityRef *entities, int setClipboard, int empty);
/* RfOleCreateDataSource with setClipboard; a cut is pending when a source was made. */
RC_API WcOleDataSource *RfOleCutEntities(RtEntityRef *entities);
RC_API int RfOleIsCutPending(void);

/* Empties the list (deleting its objects); one new RcObject with the fields
 * given for non-null entities. 0, or 0x40000006. */
RC_API RtStatus RfOleMakeObjectList(WcObList &list, RtEntityRef *entities, int header, WnWindow window);
/* A stream on a movable block holding the count and the list's objects,
 * positioned at its end; the caller releases it. Null on failure. */
RC_API WnStream RfOleWriteObjects(WcObList &list, const char *format);
/* 1 when the data delivers the format: its objects are appended to the
 * list; 0 otherwise (also for data that is not a well-formed stream). */
RC_API int RfOleReadObjects(WcObList &list, WcOleDataObject *data, const char *format);
RC_API int RfOleReadClipboardObjects(WcObList &list, const char *format);
/* The first object's read entities, handing them over with its process id,
 * handle values and window (null when the writer was another process or
 * the window is gone); nulls for an empty list. */
RC_API RtEntityRef *RfOleTakeObjectResults(WcObList &list, int *processId, RtEntityRef **handles, WnWindow *window);
RC_API void RfOleDeleteFirstObject(WcObList &list);

/* The entities of the clipboard's object format with the writer's process
 * id, handle values and window; notice 8003 and null when there are none.
 * The caller owns the entities and both lists. */
RC_API RtEntityRef *RfOlePasteEntities(int *processId, RtEntityRef **handles, WnWindow *window);
/* The same for the header format, without the notice. */
RC_API RtEntityRef *RfOlePasteEntityHeaders(int *processId, RtEntityRef **handles, WnWindow *window);

/* 1 when the entity is the one a clipboard reference stands for. A reference
 * whose entity is gone empties the clipboard through the window. */
RC_API int RfOleClipboardHasEntity(RtEntity *entity, WnWindow window);
/* Open the clipboard on the window, empty it, close it (nothing without a
 * window or when it cannot be opened). */
RC_API void RfOleEmptyClipboard(WnWindow window);
RC_API void RfOleEmptyClipboardOf(WcWnd *window);
/* Whether the clipboard (or the data object) offers the named format. */
RC_API int RfClipboardHasFormat(const char *format);
RC_API int RfOleDataHasFormat(WcOleDataObject *data, const char *format);

/* The window the framework empties the clipboard through: the application
 * window when there is one, else a hidden window of this module (null
 * before the first data source). */
RC_API WnWindow RfOleClipboardWindow(void);

/* ---- the clipboard references (the application window's to keep)
 *
 * The references made for the entities last placed on the clipboard, in
 * order (null when none); the list stays with this module. */
RC_API RtEntityRef *RfOleClipboardReferences(void);
/* Completes a move: destroys the entity that the index-th usable clipboard
 * reference stands for, counting the references whose entity could be read
 * when the entities went onto the clipboard or were last written for a
 * reader (so that positions stay put while the entities are destroyed one
 * by one). 0, also when the index names nothing or an entity gone. */
RC_API RtStatus RfOleDestroyClipboardEntity(int index);
/* The entities of this process that the handle values stand for, in order,
 * looked up among the candidates and the entities they stand for (null
 * candidates: the clipboard references); values found nowhere are left
 * out. A new list the caller frees (RiEntityRefDestroy), null when none. */
RC_API RtEntityRef *RfOleResolveHandles(RtEntityRef *handles, RtEntityRef *candidates);

/* ---- the load-string hook
 *
 * A function (id, buffer, size) answering 0 when it filled the buffer. Set
 * answers the hook installed before (null: none); null uninstalls. */
typedef int (*RfLoadStringHook)(int id, char *buffer, int size);
RC_API RfLoadStringHook RfSetLoadStringHook(RfLoadStringHook hook);
RC_API RfLoadStringHook RfGetLoadStringHook(void);

#endif
