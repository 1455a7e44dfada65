// classdefault.h - the default shader of a class: what the persistence forms
// write in place of a shader that an older file version cannot hold.
#ifndef QUARN_CLASSDEFAULT_H
#define QUARN_CLASSDEFAULT_H

#include "quarn/rishaddb.h"

// The prototype name of the class's default shader (null: the class has none).
inline const char *shaddbClassDefault(RtShaderClass code) {
    switch (code) {
    case RI_SHADER_CLASS_COLOUR: return "plain";
    case RI_SHADER_CLASS_REFLECTANCE: return "matte";
    case RI_SHADER_CLASS_TRANSPARENCY:
    case RI_SHADER_CLASS_DISPLACEMENT:
    case RI_SHADER_CLASS_FOREGROUND:
    case RI_SHADER_CLASS_BACKGROUND: return "none";
    case RI_SHADER_CLASS_LIGHT: return "ambient";
    default: return nullptr;
    }
}

#endif
