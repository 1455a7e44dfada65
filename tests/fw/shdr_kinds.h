// The widget kinds of the shader and material editors registered with the
// running framework application under their create functions, as a program
// that embeds the editors would: once per application start (a kind
// registered twice is refused with the registry's notice).
#ifndef QUARN_TESTS_FW_SHDR_KINDS_H
#define QUARN_TESTS_FW_SHDR_KINDS_H

#include "quarnfw/rcmatscale.h"
#include "quarnfw/rcshdrargs.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfapp.h"

inline void RegisterShaderEditorKinds() {
    RcApplication *app = RfApp();
    if (!app) return;
    app->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_EDITOR, RfCreateShaderEditor, "Shader Editor");
    app->RegisterObject(RC_KIND_WIDGET, RC_KIND_TEXSP_EDITOR, RfCreateTexSpEditor, "Texture Space Editor");
    app->RegisterObject(RC_KIND_WIDGET, RC_KIND_TEXSP_ARG_EDITOR, RfCreateTexSpShdrArgEditor,
                        "Texture Space Argument Editor");
    app->RegisterObject(RC_KIND_WIDGET, RC_KIND_SHADER_ARG_EDITOR, RfCreateShaderArgEditor, "Shader Argument Editor");
    app->RegisterObject(RC_KIND_WIDGET, RC_KIND_MATERIAL_ARG_EDITOR, RfCreateShaderArgMaterialEditor,
                        "Material Argument Editor");
    app->RegisterObject(RC_KIND_WIDGET, RC_KIND_MATERIAL_SCALE, RfCreateMaterialScale, "Material Scale");
}

#endif
