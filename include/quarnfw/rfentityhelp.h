/*
 * rfentityhelp.h - free functions over kernel entities that the entity
 * views, editors and managers share: the access tests behind their menus
 * and commands, the drop effects a drag of entities may offer, the edit
 * control tests and commands behind Cut, Copy and Paste, entities copied to
 * and pasted from the clipboard, copying a reference list, child
 * searches, a directory and scheme search guarded by traversal marks, and
 * copying a shader's arguments.
 *
 * Access rights are the entity's own bits (generic variable 0x8000A, read
 * without following references): 1 read, 2 write, 4 list children, 8 write
 * into the parent (delete, move), 16 owner. The entity forms answer 0 when
 * the rights cannot be read and for a null entity; the reference-list forms
 * answer 1 when the test holds for at least one entity of the list (null
 * entries are passed over), else 0, also for a null list.
 */
#ifndef QUARN_RFENTITYHELP_H
#define QUARN_RFENTITYHELP_H

#include "quarn/ribase.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

/* Drop effects a drag of entities may offer (the OLE values). */
enum : unsigned { RF_DROPEFFECT_COPY = 1, RF_DROPEFFECT_MOVE = 2, RF_DROPEFFECT_LINK = 4 };

/* The write bit itself (2) when the entity may be written, else 0. */
RC_API int RfEntityHaveWriteAccess(RtEntity *entity);
RC_API int RfEntityHaveWriteAccess(RtEntityRef *list);
/* 1 when the entity may be read. */
RC_API int RfEntityHaveReadAccess(RtEntity *entity);
RC_API int RfEntityHaveReadAccess(RtEntityRef *list);
/* 1 when the entity may be removed from its parent (rights bit 8). */
RC_API int RfEntityCanDelete(RtEntity *entity);
RC_API int RfEntityCanDelete(RtEntityRef *list);
/* 1 when the entity may be read and removed from its parent. */
RC_API int RfEntityCanCut(RtEntity *entity);
RC_API int RfEntityCanCut(RtEntityRef *list);
/* 1 when the entity may be read. */
RC_API int RfEntityCanCopy(RtEntity *entity);
RC_API int RfEntityCanCopy(RtEntityRef *list);
/* 1 when the session manager's check of the thumbnail regeneration (entity
 * action 0x18001) answers no failure. */
RC_API int RfEntityCanRegenerateImage(RtEntity *entity);
RC_API int RfEntityCanRegenerateImage(RtEntityRef *list);

/* Link (4), or'ed for each entity of the list with copy (1) when it may be
 * read and with move (2) when the session manager agrees that it may leave
 * its parent (a check that changes nothing). */
RC_API unsigned RfEntityListDropEffects(RtEntityRef *list);
/* Cancels the framework's running render, then regenerates the entity's
 * thumbnail (entity action 0x8001) and answers its status; the list form
 * does so for every entity and answers the OR (0 for a null list). */
RC_API unsigned RfEntityRegenerateImage(RtEntity *entity);
RC_API unsigned RfEntityRegenerateImage(RtEntityRef *list);

/* 1 when the focused window is an edit control with a non-empty selection. */
RC_API int RfEditCanCopy(void);
/* 1 when the focused window is an edit control with a non-empty selection
 * that is not read-only. */
RC_API int RfEditCanCut(void);

/* Send WM_COPY or WM_PASTE to the focused edit control and answer 1; 0 when
 * the focus is elsewhere. */
RC_API int RfEditCopy(void);
RC_API int RfEditPaste(void);

/* ---- the clipboard (the formats and payload are those of rfole.h) */

/* 1 when the clipboard offers both "Sunmill FW SMA Object" and "Sunmill FW
 * SMA Object Header". */
RC_API int RfClipboardHasEntities(void);
/* Puts the entities on the clipboard through the framework's data source;
 * 0, or 0x40000002 when the source cannot be made. */
RC_API unsigned RfEntityCopyToClipboard(RtEntityRef *list);
/* The entities read from the clipboard's object format (a read that fails
 * raises notice 8003) or from its header format, with the writer's process
 * id, its handle values (a list of numbers, never entities of this process)
 * and the window it named. The caller owns the entities and both lists. */
RC_API RtEntityRef *RfEntityPaste(int *sourceProcess, RtEntityRef **handles, WnWindow *sourceWindow);
RC_API RtEntityRef *RfEntityPasteHeaders(int *sourceProcess, RtEntityRef **handles, WnWindow *sourceWindow);
/* When the window is given and the entity is the one a clipboard reference
 * stands for, empties the clipboard through the window; answers 0. */
RC_API int RfEntityDeleteFromClipboard(RtEntity *entity, WnWindow window);
/* Whether a paste may go under target: an edit control with the focus
 * takes text unless read-only; a list or tree control takes the
 * clipboard's entities when the session manager would attach one of them
 * under target. */
RC_API int RfCanPaste(RtEntity *target);

/* A new list of the entities of `list`, in the same order, null entries
 * passed over: mode 0 the same entities, mode 1 a new reference entity to
 * each, any other mode a copy of each under the same name. An entity whose
 * reference or copy cannot be made is left out. Null for a null list or
 * when no entity is left; null also when memory for the list runs out (the
 * references and copies made for it are destroyed again). The caller frees
 * the list with RiEntityRefDestroy. */
RC_API RtEntityRef *RfEntityRefListDuplicate(RtEntityRef *list, int mode);

/* The first entity of `type` among the children of `entity` (the entity
 * itself is never the answer); null when there is none or for a null
 * entity. */
RC_API RtEntity *RfEntityGetChildOfType(RtEntity *entity, unsigned type);
/* 1 when `entity` has a child of `type` (type 0: any entity). */
RC_API int RfEntityHasChildren(RtEntity *entity, unsigned type);
/* 1 when the material's shaders use a texture space (material variable
 * 0x308003 can be read and has bit 0x10000). */
RC_API int RfEntityMaterialUsesTextureSpace(RtEntity *material);
/* Whether `entity`, or for a directory or scheme any entity below it, is of
 * `type`. The walk marks each directory and scheme while it looks below it,
 * so links that lead back round end it. 0 for a null entity. */
RC_API int RfDirectorySchemeContainsType(RtEntity *entity, unsigned type);
/* Gives every argument of the source shader entity's shader the source's
 * value in the target. Answers the OR of the statuses (the listing's
 * failure at once); 0x40000002 for a null entity. */
RC_API unsigned RfShaderEntityCopyArgs(RtEntity *target, RtEntity *source);

/* 1 when the entity carries the framework's traversal mark (flag word bit
 * 0x1000). */
RC_API int RfEntityIsMarked(RtEntity *entity);
/* Sets (on) or clears the traversal mark; the status of the change
 * (0x40000002 for a null entity). */
RC_API RtStatus RfEntitySetMark(RtEntity *entity, int on);

#endif
