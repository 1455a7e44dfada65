/*
 * rcshdreditor.h - the shader and material editors of the widget library:
 * what they share (widget kinds, the numbered controls and class options
 * every one of them reads, and the texture-space helpers), the shader
 * editor (kind 51) that edits the shader of an entity with a shader combo,
 * apply and cancel over an embedded argument editor, and the texture-space
 * editor (kind 62), a list of the session's texture spaces above a shader
 * editor.
 *
 * The argument editors (kinds 63, 67 and 68) are in rcshdrargs.h, the
 * material scale (kind 79) in rcmatscale.h, and the programs' wrappers of
 * all of them in rwwidgets.h.
 *
 * User-interface thread only.
 */
#ifndef QUARN_RCSHDREDITOR_H
#define QUARN_RCSHDREDITOR_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"

class RcBaseWindow;
class WcWnd;

/* Widget kinds of the shader and material editors. */
enum : uint16_t {
    RC_KIND_SHADER_EDITOR = 51,
    RC_KIND_TEXSP_EDITOR = 62,
    RC_KIND_TEXSP_ARG_EDITOR = 63,
    RC_KIND_SHADER_ARG_EDITOR = 67,
    RC_KIND_MATERIAL_ARG_EDITOR = 68,
    RC_KIND_MATERIAL_SCALE = 79
};

/* Controls of the shader editor, which it passes on to its argument editor
 * under the same numbers (whatever the argument editor's own kind). */
enum : uint32_t {
    RC_SHDR_CTL_CLASS = 0x330000,       // shader class edited (RtShaderClass)
    RC_SHDR_CTL_ARG_MODE = 0x330001,    // shader-valued argument rows: 0 none, 1, 2
    RC_SHDR_CTL_LEVEL = 0x330002,       // editor level (0, 1, 2, else 3); basic selection
    RC_SHDR_CTL_WRITABLE = 0x330003,    // the user may edit
    RC_SHDR_CTL_SPACING = 0x330004,     // gap below every row, pixels
    RC_SHDR_CTL_ARG_LEVEL = 0x330005,   // argument level, any unsigned number
    RC_SHDR_CTL_PRIVATE = 0x330006,     // list private arguments too
    RC_SHDR_CTL_MONITOR_VAR = 0x10007   // monitored variable type of the entity monitor
};

/* Class options in the upper 32 bits of a shader editor's 64-bit style
 * (the values below are those of the upper word). */
enum : uint32_t {
    RC_SHDR_OPT_ADD_ON_DROP = 0x1,       // style bit 32
    RC_SHDR_OPT_HIDE_EDITS = 0x2,        // bit 33: numeric edit boxes collapsed
    RC_SHDR_OPT_HIDE_COMBO = 0x4,        // bit 34
    RC_SHDR_OPT_ALWAYS_APPLY = 0x8,      // bit 35
    RC_SHDR_OPT_MATERIAL = 0x10,         // bit 36: all material shaders
    RC_SHDR_OPT_TEXSP_SUBSET = 0x20,     // bit 37
    RC_SHDR_OPT_SHOW_ARGS = 0x40,        // bit 38: rows are made at all
    RC_SHDR_OPT_TEXSP_2D = 0x80,         // bit 39: 2-D texture-space editor
    RC_SHDR_OPT_BASIC_TEXSP = 0x100,     // bit 40: basic material texture-space arguments
    RC_SHDR_OPT_BASIC = 0x200,           // bit 41: basic material selection
    RC_SHDR_OPT_AUTO_TEXSP = 0x400       // bit 42: auto-generate texture space
};
/* Editor levels: an argument is shown when its level is not above the
 * editor's. Control 0x330002 takes these; 0x330005 any unsigned number. */
enum RtShaderEditorLevel : uint32_t {
    RT_SHADER_EDITOR_LEVEL0 = 0,
    RT_SHADER_EDITOR_LEVEL1 = 1,
    RT_SHADER_EDITOR_LEVEL2 = 2,
    RT_SHADER_EDITOR_LEVEL3 = 3
};

/* The low option of the shader editor that shows apply and cancel. */
constexpr uint64_t RC_SHDR_OPT_APPLY_CANCEL = 0x80000000ull;

/* A new "st layout" texture space (shader of class 0x50005 made into a
 * texture-space entity named "texture space", without parent); null when
 * either cannot be made (the shader is then destroyed). */
RC_API RtEntity *RfCreateLayoutTextureSpace();
/* The number of arguments in which the texture space's shader differs from
 * a fresh shader of the same table index (0 for none); -1 when the texture
 * space has no readable shader or the fresh one cannot be made. */
RC_API int RfTextureSpaceChangedArgs(RtEntity *textureSpace);
/* Element `which` (0 or 1) of a limits array of the element type (RtInt32,
 * RtNat32, RtFloat or RtDouble) as a double; 0 for other types or no
 * array. */
RC_API double RfGetLimitValue(const void *limits, uint32_t elementType, int which);

/* Create functions (framework widget, parent window, name, 64-bit style,
 * control id): 0, 0x40000002 for a null widget or a window that cannot be
 * made, 0x40000006 when the object cannot be allocated. */
RC_API RtStatus RfCreateShaderEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                     uint32_t controlId);
RC_API RtStatus RfCreateTexSpEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                    uint32_t controlId);

/* Whether the window is a shader editor with the 2-D texture-space option
 * on (0 for any other window, null included). */
RC_API int RfShaderEditorIs2DTextureSpace(WcWnd *window);

#endif
