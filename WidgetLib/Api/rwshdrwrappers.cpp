// rwshdrwrappers.cpp - the wrappers of the shader and material editors:
// their kinds and option setters. Every option goes to the editor's window
// as a style bit or a numbered control; the editor reads it.

#include "quarnfw/rwwidgets.h"

namespace {

constexpr uint16_t KIND_CWND = 11, KIND_CONTAINER = 12;

// Style bit n set (added) when set is true, else cleared (removed).
RtStatus shdrStyleBit(RcBaseWindow *w, unsigned bit, bool set) {
    // The one must be 64 bits wide, because the editors use bits up to 42. Bit 34, for example, is
    // 0x400000000, which a 32-bit shift could not produce.
    const uint64_t mask = uint64_t{1} << bit;
    // Exactly one of the two masks is nonzero, so a setter changes its own bit and leaves the
    // other options alone.
    return w->ModifyStyle(set ? 0 : mask, set ? mask : 0);
}

// The value is a plain number in a pointer-sized argument. The receiving window must convert it
// back and not dereference it.
RtStatus shdrControl(RcBaseWindow *w, uint32_t id, uintptr_t value) {
    return w->ModifyControl(id, (void *)value, 0);
}

}   // namespace

// The composite editors search for this kind and then cast the widget found to this class, so the
// kind and the class must stay paired.
RcWidgetShaderEditor::RcWidgetShaderEditor() : RcBaseWindow(KIND_CONTAINER) { m_kind = RC_KIND_SHADER_EDITOR; }
RcWidgetShaderEditor::~RcWidgetShaderEditor() = default;
// The bit means hidden, so the test is reversed: ShowShaderCombo(1) removes bit 34 and
// ShowShaderCombo(0) adds it.
RtStatus RcWidgetShaderEditor::ShowShaderCombo(int on) { return shdrStyleBit(this, 34, on == 0); }
// Any nonzero argument counts as on; -1 and 1 both add the bit.
RtStatus RcWidgetShaderEditor::EnableAlwaysApplyChanges(int on) { return shdrStyleBit(this, 35, on != 0); }
RtStatus RcWidgetShaderEditor::ShowAllMaterialShaders(int on) { return shdrStyleBit(this, 36, on != 0); }
RtStatus RcWidgetShaderEditor::ShowTextureSpaceSubset(int on) { return shdrStyleBit(this, 37, on != 0); }
RtStatus RcWidgetShaderEditor::SetTextureSpace2DEditor(int on) { return shdrStyleBit(this, 39, on != 0); }
RtStatus RcWidgetShaderEditor::EnableBasicMaterialEditorTexSpArgs(int on) { return shdrStyleBit(this, 40, on != 0); }
RtStatus RcWidgetShaderEditor::EnableAutoGenerateTextureSpace(int on) { return shdrStyleBit(this, 42, on != 0); }
RtStatus RcWidgetShaderEditor::EnableApplyCancel(int on) { return shdrStyleBit(this, 31, on != 0); }
RtStatus RcWidgetShaderEditor::EnableAddEntityOnDrop(int on) { return shdrStyleBit(this, 32, on != 0); }
// Reversed like the shader combo: a style without bit 33 stands for visible edit boxes.
RtStatus RcWidgetShaderEditor::ShowEditBoxes(int on) { return shdrStyleBit(this, 33, on == 0); }
RtStatus RcWidgetShaderEditor::SetShaderEditorType(RtShaderClass shaderClass) {
    return shdrControl(this, RC_SHDR_CTL_CLASS, shaderClass);
}
// The same control id serves the argument editors below, so one number selects the mode in
// whichever window receives it.
RtStatus RcWidgetShaderEditor::SetShaderArgMode(unsigned mode) { return shdrControl(this, RC_SHDR_CTL_ARG_MODE, mode); }
RtStatus RcWidgetShaderEditor::SetLevel(RtShaderEditorLevel level) { return shdrControl(this, RC_SHDR_CTL_LEVEL, level); }
// No range check is made here; the window sees the number as given.
RtStatus RcWidgetShaderEditor::SetShaderArgumentSpacing(unsigned spacing) {
    return shdrControl(this, RC_SHDR_CTL_SPACING, spacing);
}
RtStatus RcWidgetShaderEditor::SetShaderArgLevel(unsigned level) { return shdrControl(this, RC_SHDR_CTL_ARG_LEVEL, level); }
// Unlike the style switches, the argument is not reduced to on or off. Widening through the signed
// type keeps a negative value intact: -1 reads back as -1 from a pointer-sized signed integer.
RtStatus RcWidgetShaderEditor::ShowPrivateArgs(int on) {
    return shdrControl(this, RC_SHDR_CTL_PRIVATE, (uintptr_t)(intptr_t)on);
}
RtStatus RcWidgetShaderEditor::MonitorEntityVarType(unsigned type) {
    return shdrControl(this, RC_SHDR_CTL_MONITOR_VAR, type);
}

RcWidgetShaderArgEditor::RcWidgetShaderArgEditor() : RcBaseWindow(KIND_CWND) { m_kind = RC_KIND_SHADER_ARG_EDITOR; }
RcWidgetShaderArgEditor::~RcWidgetShaderArgEditor() = default;
RtStatus RcWidgetShaderArgEditor::ShowEditBoxes(int on) { return shdrStyleBit(this, 33, on != 0); }
// Bit 38 has the direct sense: a nonzero argument adds it.
RtStatus RcWidgetShaderArgEditor::ShowShaderArgs(int on) { return shdrStyleBit(this, 38, on != 0); }
RtStatus RcWidgetShaderArgEditor::EnableAddEntityOnDrop(int on) { return shdrStyleBit(this, 32, on != 0); }
RtStatus RcWidgetShaderArgEditor::SetShaderArgMode(unsigned mode) {
    return shdrControl(this, RC_SHDR_CTL_ARG_MODE, mode);
}

RcWidgetShaderArgEditorBasic::RcWidgetShaderArgEditorBasic() : RcBaseWindow(KIND_CWND) {
    m_kind = RC_KIND_MATERIAL_ARG_EDITOR;
}
RcWidgetShaderArgEditorBasic::~RcWidgetShaderArgEditorBasic() = default;
// Bit 33 again means hidden, as in the shader editor, so 0 adds it and 1 removes it.
RtStatus RcWidgetShaderArgEditorBasic::ShowEditBoxes(int on) { return shdrStyleBit(this, 33, on == 0); }
RtStatus RcWidgetShaderArgEditorBasic::EnableAddEntityOnDrop(int on) { return shdrStyleBit(this, 32, on != 0); }
RtStatus RcWidgetShaderArgEditorBasic::SetShaderArgMode(unsigned mode) {
    return shdrControl(this, RC_SHDR_CTL_ARG_MODE, mode);
}

// A single control window, unlike the texture space editor below, which is built on the container
// base kind.
RcWidgetTextureSpaceShaderArgEditor::RcWidgetTextureSpaceShaderArgEditor() : RcBaseWindow(KIND_CWND) {
    m_kind = RC_KIND_TEXSP_ARG_EDITOR;
}
RcWidgetTextureSpaceShaderArgEditor::~RcWidgetTextureSpaceShaderArgEditor() = default;
// Turning the boxes off adds bit 33; turning them on removes it.
RtStatus RcWidgetTextureSpaceShaderArgEditor::ShowEditBoxes(int on) { return shdrStyleBit(this, 33, on == 0); }
RtStatus RcWidgetTextureSpaceShaderArgEditor::EnableAddEntityOnDrop(int on) {
    return shdrStyleBit(this, 32, on != 0);
}
RtStatus RcWidgetTextureSpaceShaderArgEditor::SetShaderArgMode(unsigned mode) {
    return shdrControl(this, RC_SHDR_CTL_ARG_MODE, mode);
}

RcWidgetTextureSpaceEditor::RcWidgetTextureSpaceEditor() : RcBaseWindow(KIND_CONTAINER) {
    m_kind = RC_KIND_TEXSP_EDITOR;
}
RcWidgetTextureSpaceEditor::~RcWidgetTextureSpaceEditor() = default;

// Sets only the two kinds; generic options can still go through the inherited ModifyStyle and
// ModifyControl.
RcWidgetMaterialScale::RcWidgetMaterialScale() : RcBaseWindow(KIND_CWND) { m_kind = RC_KIND_MATERIAL_SCALE; }
RcWidgetMaterialScale::~RcWidgetMaterialScale() = default;
