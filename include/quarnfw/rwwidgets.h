/*
 * rwwidgets.h - the programs' wrappers of the widget library's editors.
 * A wrapper is a framework widget that stores its widget kind; Create
 * reaches the create function registered for that kind, and every option
 * travels to the implementing window either as a bit of the 64-bit style
 * (ModifyStyle) or as a numbered control (ModifyControl(id, value, 0)).
 * Every option setter answers the window's status, or 0x40000082 with
 * notice 8029 while the widget has no window: options are set after
 * Create.
 */
#ifndef QUARN_RWWIDGETS_H
#define QUARN_RWWIDGETS_H

#include <cstdint>

#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"

// ----------------------------------------------- shader and material editors

/* The shader editor (kind 51). */
class RC_API RcWidgetShaderEditor : public RcWidgetCWndContainer {
public:
    RcWidgetShaderEditor();
    ~RcWidgetShaderEditor() override;

    RtStatus ShowShaderCombo(int on);                     // bit 34, set when off
    RtStatus EnableAlwaysApplyChanges(int on);            // bit 35
    RtStatus ShowAllMaterialShaders(int on);              // bit 36
    RtStatus ShowTextureSpaceSubset(int on);              // bit 37
    RtStatus SetTextureSpace2DEditor(int on);             // bit 39
    RtStatus EnableBasicMaterialEditorTexSpArgs(int on);  // bit 40
    RtStatus EnableAutoGenerateTextureSpace(int on);      // bit 42
    RtStatus EnableApplyCancel(int on);                   // bit 31
    RtStatus EnableAddEntityOnDrop(int on);               // bit 32
    RtStatus ShowEditBoxes(int on);                       // bit 33, set when off
    RtStatus SetShaderEditorType(RtShaderClass shaderClass);   // control 0x330000
    RtStatus SetShaderArgMode(unsigned mode);                  // control 0x330001
    RtStatus SetLevel(RtShaderEditorLevel level);              // control 0x330002
    RtStatus SetShaderArgLevel(RtShaderEditorLevel level);     // control 0x330002
    RtStatus SetShaderArgumentSpacing(unsigned spacing);       // control 0x330004
    RtStatus SetShaderArgLevel(unsigned level);                // control 0x330005
    RtStatus ShowPrivateArgs(int on);                          // control 0x330006
    RtStatus MonitorEntityVarType(unsigned type);              // control 0x10007
};

/* The shader-argument editor (kind 67). */
class RC_API RcWidgetShaderArgEditor : public RcWidgetCWnd {
public:
    RcWidgetShaderArgEditor();
    ~RcWidgetShaderArgEditor() override;
    RtStatus ShowEditBoxes(int on);            // bit 33, set when on
    RtStatus ShowShaderArgs(int on);           // bit 38
    RtStatus EnableAddEntityOnDrop(int on);    // bit 32
    RtStatus SetShaderArgMode(unsigned mode);  // control 0x330001
};

/* The material argument editor (kind 68). */
class RC_API RcWidgetShaderArgEditorBasic : public RcWidgetCWnd {
public:
    RcWidgetShaderArgEditorBasic();
    ~RcWidgetShaderArgEditorBasic() override;
    RtStatus ShowEditBoxes(int on);            // bit 33, set when off
    RtStatus EnableAddEntityOnDrop(int on);    // bit 32
    RtStatus SetShaderArgMode(unsigned mode);  // control 0x330001
};

/* The texture-space argument editor (kind 63). */
class RC_API RcWidgetTextureSpaceShaderArgEditor : public RcWidgetCWnd {
public:
    RcWidgetTextureSpaceShaderArgEditor();
    ~RcWidgetTextureSpaceShaderArgEditor() override;
    RtStatus ShowEditBoxes(int on);            // bit 33, set when off
    RtStatus EnableAddEntityOnDrop(int on);    // bit 32
    RtStatus SetShaderArgMode(unsigned mode);  // control 0x330001
};

/* The texture-space editor (kind 62). */
class RC_API RcWidgetTextureSpaceEditor : public RcWidgetCWndContainer {
public:
    RcWidgetTextureSpaceEditor();
    ~RcWidgetTextureSpaceEditor() override;
};

/* The material scale (kind 79). */
class RC_API RcWidgetMaterialScale : public RcWidgetCWnd {
public:
    RcWidgetMaterialScale();
    ~RcWidgetMaterialScale() override;
};

#endif
