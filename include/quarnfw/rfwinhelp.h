/*
 * rfwinhelp.h - small helpers on windows, menus, device contexts and
 * bitmaps that the framework, the entity views and the editors share:
 * strings in kernel memory, message boxes, menu surgery, child layout,
 * drawing, colour conversions, kernel images turned into device bitmaps,
 * and the reference mark and shader badges of entity thumbnails.
 *
 * Colours: a framework colour is three doubles (red, green, blue) in 0 to
 * 1; a window colour is a WnColour 0x00BBGGRR. Kernel images handled here
 * have 24-bit pixels (red, green, blue) in rows from the top.
 *
 * Thumbnails of the entity views: large ones are 48 by 48 pixels with a
 * badge column of 10 pixels to the right (58 by 48), small ones 16 by 16
 * with a column of 3 (19 by 16).
 *
 * The bitmap helpers work through memory device contexts compatible with
 * the given window's device context and read and write pixels one by one.
 */
#ifndef QUARN_RFWINHELP_H
#define QUARN_RFWINHELP_H

#include "quarn/ribase.h"
#include "quarn/riimage.h"
#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

class WcWnd;
class WcDC;
class WcBitmap;

/* Bitmap resources of the library's module. */
enum {
    RF_BITMAP_REFERENCE_MARK_SMALL = 549,       /* 7 by 7 */
    RF_BITMAP_REFERENCE_MARK_LARGE = 550,       /* 11 by 11 */
    RF_BITMAP_BADGE_COLOUR_SMALL = 574,         /* 3 by 3 */
    RF_BITMAP_BADGE_REFLECTANCE_SMALL = 575,    /* 3 by 3 */
    RF_BITMAP_BADGE_TRANSPARENCY_SMALL = 576,   /* 3 by 3 */
    RF_BITMAP_BADGE_DISPLACEMENT_SMALL = 577,   /* 3 by 3 */
    RF_BITMAP_BADGE_TEXTURE_SPACE_SMALL = 578,  /* 3 by 4 */
    RF_BITMAP_BADGE_COLOUR = 579,               /* 10 by 11 */
    RF_BITMAP_BADGE_REFLECTANCE = 580,          /* 10 by 10 */
    RF_BITMAP_BADGE_TRANSPARENCY = 581,         /* 10 by 11 */
    RF_BITMAP_BADGE_DISPLACEMENT = 582,         /* 10 by 10 */
    RF_BITMAP_BADGE_TEXTURE_SPACE = 583         /* 10 by 10 */
};

/* ---- strings and message boxes */

/* A copy of text in a block from RiAllocate of 4 x length + 4 bytes (room
 * for any re-encoding of the text); the caller frees it with RiDeallocate.
 * Null for a null text or when memory runs out. */
RC_API char *RfNewString(const char *text);
/* A message box without owner (owner is ignored: callers pass the active
 * window); a non-zero low byte of taskModal adds WN_MB_TASKMODAL to type.
 * Answers the box's result. */
RC_API int RfMessageBox(WnWindow owner, const char *text, const char *caption, unsigned type, int taskModal);

/* ---- menus */

/* Removes, one at a time until a pass removes nothing, a separator at the
 * first position, one at the last position and one that follows another
 * separator. Pop-up items do not end a run of separators: a separator
 * after a separator and a pop-up counts as doubled. Answers 0. */
RC_API int RfMenuRemoveSeparators(WnMenu menu);
/* Prepares the New entry of an entity's right-click menu: the pop-up at
 * position holds one command per entity type that can be made inside
 * parent. The item at position is removed without parent, without the
 * user's write access to it, when its child-type mask cannot be read, when
 * the item has no pop-up, or when the mask intersected with the type ids
 * that allowed lists (when it lists any) is empty. Otherwise the commands
 * of types outside the mask leave the pop-up; a pop-up left without
 * command is removed, one left with a single command becomes that command
 * as a plain item at the same position, named with the type's default
 * entity name (the shader types with their catalogue names; types 198 and
 * 199 keep the command's text). Answers 0. */
RC_API int RfMenuPrepareNewSubMenu(WnMenu menu, unsigned position, RtEntity *parent, RtEntityMask *allowed);

/* ---- tool bars */

class RcToolBar;
/* Removes the first button of the command from the bar, then the second of
 * any two adjacent separators, again and again until no two separators
 * are adjacent. Answers 0, also for a null bar, a bar without its tool
 * bar, or a bar without such a button. */
RC_API unsigned RfToolBarRemoveButton(RcToolBar *bar, int command);

/* ---- windows and drawing */

/* Measures the control's window text (up to 1024 characters) in font (a
 * WnFont; null: the device context's current font) on parent; when the
 * text is taller than the control's window, scales every child of parent
 * vertically by (text height + 8) / control height. Answers 0, or
 * 0x40000002 for a null window. */
RC_API RtStatus RfFitChildrenToTextHeight(WcWnd *parent, WcWnd *control, void *font);
/* Moves every child of parent from its place (left, top, right, bottom in
 * parent's client coordinates) to x = left, y = top x factor, width =
 * right - left, height = bottom x factor - top x factor, each truncated,
 * and repaints it. Answers 0. */
RC_API int RfScaleChildrenVertically(WcWnd *parent, double factor);
/* The child window's rectangle in parent's client coordinates; false (rect
 * undefined) when either window is not there. */
RC_API bool RfChildRectInParent(WnWindow parent, WnWindow child, WnRect *rect);
/* The device-context object of the window's device context: a temporary
 * wrapper (freed at the thread's next idle time); null when the window
 * has no context. Give it back with RfReleaseWindowDC. */
RC_API WcDC *RfGetWindowDC(WcWnd *window);
/* Releases dc's context (null dc: a context got for the purpose) and,
 * when the release succeeds, updates the window. */
RC_API void RfReleaseWindowDC(WcWnd *window, WcDC *dc);
/* Draws rect with a solid one-pixel pen and a solid brush of colour and
 * puts the context's pen and brush back. Answers 0, 0x40000002 for a null
 * argument, 0x40000006 when the pen or brush cannot be made. */
RC_API int RfDrawFilledRect(WcDC *dc, WnRect *rect, WnColour colour);
/* Fills the window's client rectangle with colour. */
RC_API void RfFillWindow(WcWnd *window, WnColour colour);
/* The colour dialog, run modally and started at initial; answers the
 * chosen colour on OK, initial otherwise. */
RC_API WnColour RfSelectColour(WcWnd *parent, WnColour initial);
/* Each component times 255, truncated; the low byte of each goes to red,
 * green and blue. */
RC_API WnColour RfColourToCOLORREF(const double colour[3]);
/* Each byte of value divided by 255. */
RC_API void RfCOLORREFToColour(WnColour value, double colour[3]);

/* ---- bitmaps */

/* Fills out (any bitmap it held is deleted) with a new device bitmap made
 * from the image, compatible with the window's device context. When width
 * or height differs from the image's size, a 16 by 16 copy from
 * RfImageShrink is used when it can be made. On a palette device the
 * pixels are palette-relative colours. ignored is not used (callers pass
 * 0). Answers 0; 0x40000012 for a null image or one without 24-bit pixels
 * rows; 0x40000022 for a null window or out, a window without device
 * context, a size of zero, or a bitmap that cannot be made, selected or
 * released. */
RC_API RtStatus RfImageToBitmap(RtImage *image, int width, int height, WcWnd *window, int ignored, WcBitmap *out);
/* A new 16 by 16 kernel image whose pixel (x, y) has per component the
 * truncated mean of the source's 3 by 3 block (3x .. 3x + 2, 3y .. 3y +
 * 2): a 48 by 48 source shrunk. Null when the source has fewer than 48
 * rows or columns or no 24-bit pixel rows (nothing beyond the source's
 * pixels is read), or when memory runs out. The caller destroys it with
 * RiImageDestroy. */
RC_API RtImage *RfImageShrink(RtImage *image);
/* Copies source pixel (i, j) to target pixel (x + i, y + j) for i and j
 * below the smaller width and height; pixels falling outside the target
 * are lost. Answers 0, or 0x40000012 for a null argument and 0x40000022
 * when the window has no device context. */
RC_API int RfBitmapCopyAt(WcWnd *window, WcBitmap *target, WcBitmap *source, int x, int y);
/* Sets every pixel to the background colour of a memory device context.
 * Answers 0, 0x40000012 for a null argument, 0x40000022 when the window
 * has no device context. */
RC_API int RfBitmapClear(WcWnd *window, WcBitmap *bitmap);
/* Stamps the reference mark (549, small; 550, large) into the bottom-left
 * corner of a thumbnail (RfBitmapStamp). */
RC_API int RfBitmapStampReferenceMark(WcWnd *window, WcBitmap *thumbnail);
RC_API int RfBitmapStampReferenceMarkLarge(WcWnd *window, WcBitmap *thumbnail);
/* Copies the lowest rows of the bitmap resource onto the lowest rows of
 * the thumbnail, left-aligned, unchanged (no transparent colour): stamp
 * pixel (i, sh - 1 - k) goes to (i, th - 1 - k) for i below the smaller
 * width and k below the smaller height. Answers 0 (also for a null window
 * or thumbnail), or 0x40000002 when the resource cannot be loaded (the
 * thumbnail is then unchanged). */
RC_API int RfBitmapStamp(WcWnd *window, WcBitmap *thumbnail, unsigned resource);
/* Copies the bitmap resource so that its pixel (i, j) lands at (x + i,
 * y + j), for i and j below the smaller width and height. Answers 0 (also
 * for a null window or thumbnail), or 0x40000002 when the resource cannot
 * be loaded. */
RC_API int RfBitmapStampBadge(WcWnd *window, WcBitmap *thumbnail, unsigned resource, int x, int y);
/* One badge per marked shader of a material (children whose flag word
 * 0x8009 has bit 0x20000) in the thumbnail's badge column (x 48 large, 16
 * small): colour, reflectance, transparency, displacement, texture space
 * from top to bottom. 0x40000012 for a null argument, 0 for an entity that
 * is not a material; a marked child of another kind adds 0x40000022. */
RC_API unsigned RfMaterialStampShaderBadges(RtEntity *entity, WcWnd *window, WcBitmap *thumbnail, int small);

/* ---- the framework's string loader */

/* The text of a command, prompt or string id where the class framework
 * would load a string resource: the callback handler decides first (2: the
 * resource; other non-zero: the catalogue text of id); commands 1000 to
 * 16000 take the catalogue text of id + 8000; otherwise, and whenever the
 * catalogue has none, the string resource. The text is cut to size bytes
 * with its terminating zero. Non-zero when a text was found. */
RC_API int RfAfxLoadString(int id, char *buffer, int size);

#endif
