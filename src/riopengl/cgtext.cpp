// cgtext.cpp - the Cg source text of a described program pair: the
// fragment program ("mainFragmentShader": global declarations, library
// texts, the environment-map function, one function per shader and per
// light kind, the entry with its interpolated inputs, uniforms, global
// initialisation and calls) and then the vertex program
// ("mainVertexShader": the same interpolated values as outputs, filled from
// the vertex inputs and the view matrices).
#include <cstdio>
#include <cstring>

#include "quarn/rimemman.h"
#include "riopengl/glstate.h"
#include "riopengl/gpuprog.h"

using namespace glren;

namespace {

// The one failure RiOpenGLSourceAppend reports. Because Writer ORs statuses and only this value or
// 0 comes in, the combined status is still 0 or 6.
constexpr RtStatus NO_MEMORY_PLAIN = 6;
// Source buffers are sized in multiples of this many bytes, so the many short appends seldom
// reallocate.
constexpr RtNat32 STEP = 2048;
constexpr RtNat32 LAST_TEXCOORD = 99;

// Covers the bits that can declare a global. It leaves out 0x200000 and 0x400000, which only
// concern values passed between the two programs.
constexpr RtBitfield DECLARATION_MASK = 0x19FFFFF;
// Keeps the bits whose values may come from the vertex program. Bits such as 0x20 and 0x40 fall
// out, because those globals start from constants in the fragment program.
constexpr RtBitfield INTERPOLATION_MASK = 0x1207E9F;
constexpr RtBitfield SHADOW_COORDS = 0x400000;

// One shading global: the bits that make it declared, its Cg type, the
// value "mainFragmentShader" gives it.
struct Global {
    const char *name;
    // Several bits mean that any one of them is enough; zero means the global is declared in every
    // program.
    RtBitfield bits;
    const char *type;
    // A Cg expression, which may read another global. That is why INITIAL_ORDER exists apart from
    // DECLARATION_ORDER.
    const char *value;
};
constexpr Global PW{"Pw", 0x1, "float3", "globals_Pw"};
constexpr Global P{"P", 0x4, "float3", "globals_P"};
constexpr Global N{"N", 0x2, "float3", "normalize(globals_N)"};
constexpr Global LOCAL_N{"LocalN", 0x8, "float3", "normalize(globals_LocalN)"};
constexpr Global CI{"Ci", 0x10, "float3", "globals_Ci"};
constexpr Global CO{"Co", 0x20, "float3", "float3(1.0,1.0,1.0)"};
constexpr Global ALPHA{"Alpha", 0x40, "float ", "float(1.0)"};
constexpr Global TI{"Ti", 0x80, "float3", "globals_Ti"};
constexpr Global TO{"To", 0x100, "float3", "float3(0.0,0.0,0.0)"};
constexpr Global TEX_COORDS{"TexCoords", 0x1E00, "float4", "globals_TexCoords"};
constexpr Global DPDS{"dPds", 0x2000, "float3", "normalize(globals_dPds)"};
constexpr Global DPDT{"dPdt", 0x4000, "float3", "normalize(globals_dPdt)"};
// Two bits ask for E, so it is declared when 0x1000000 is set even if 0x8000 is not.
constexpr Global E{"E", 0x8000 | 0x1000000, "float3", "eyePosition"};
constexpr Global EYE_VEC{"EyeVec", 0x800000, "float3", "eyeVector"};
constexpr Global UNIT_I{"UnitI", 0x10000, "float3", "normalize(Pw - E)"};
constexpr Global AMBIENT{"Ambient", 0x20000, "float3", "float3(0.0,0.0,0.0)"};
constexpr Global DIFFUSE{"Diffuse", 0x40000, "float3", "float3(0.0,0.0,0.0)"};
constexpr Global SPECULAR{"Specular", 0x80000, "float3", "float3(0.0,0.0,0.0)"};
// Shares its bit with Specular. The 1.0 is a default that the entry body may replace from a
// uniform of the reflectance function.
constexpr Global SPEC_EXP{"SpecExp", 0x80000, "float ", "1.0"};
constexpr Global NG{"Ng", 0x100000, "float3", "N"};
constexpr Global VIEW{"gViewMatrix", 0x1000000, "float4x4", "ViewMatrix"};
constexpr Global SHADOWS_ON{"ShadowsOn", 0, "float ", "AreShadowsOn"}; // always

const Global *const DECLARATION_ORDER[] = {&PW,      &P,       &N,        &LOCAL_N,  &CI,       &CO,
                                           &ALPHA,   &TI,      &TO,       &TEX_COORDS, &DPDS,   &DPDT,
                                           &E,       &EYE_VEC, &UNIT_I,   &AMBIENT,  &DIFFUSE,  &SPECULAR,
                                           &SPEC_EXP, &NG,     &VIEW,     &SHADOWS_ON};
// Order matters here: UnitI is computed from Pw and E, and Ng copies N, so those must be assigned
// earlier. A global whose value reads another belongs after it.
const Global *const INITIAL_ORDER[] = {&PW,      &P,        &N,        &LOCAL_N, &CI,      &TI,       &TEX_COORDS,
                                       &DPDS,    &DPDT,     &E,        &EYE_VEC, &UNIT_I,  &TO,       &CO,
                                       &ALPHA,   &AMBIENT,  &DIFFUSE,  &SPECULAR, &SPEC_EXP, &NG,     &VIEW,
                                       &SHADOWS_ON};

bool declared(const Global &g, RtBitfield word) { return g.bits == 0 || (word & g.bits) != 0; }

// An interpolated value: its bits, Cg type and name.
struct Varying {
    RtBitfield bits;
    const char *type;
    const char *name;
};
// The order of this table sets the TEXCOORD numbers. Both programs get them through
// interpolants(), so reordering keeps the pair matched, but the numbers change.
const Varying TEXCOORD_VARYINGS[] = {
    {0x1, "float3", "globals_Pw"},          {0x4, "float3", "globals_P"},
    {0x2, "float3", "globals_N"},           {0x8, "float3", "globals_LocalN"},
    {0x1E00, "float4", "globals_TexCoords"}, {0x2000, "float3", "globals_dPds"},
    {0x4000, "float3", "globals_dPdt"},     {0x200000, "float3", "globals_Radiosity"}};

// Appends to one description, ORing the statuses.
struct Writer {
    RtOpenGLProgramDesc *d;
    RtStatus status = 0;
    Writer &operator<<(const char *text) {
        // Later appends still run after a failure, which may leave a gap in the text. The status
        // stays nonzero, so the text must not be used without checking it.
        status |= RiOpenGLSourceAppend(d, text);
        return *this;
    }
    Writer &operator<<(RtNat32 n) {
        // The largest 32-bit value, 4294967295, takes 10 digits and a terminator, so 16 bytes are
        // enough.
        char b[16];
        std::snprintf(b, sizeof b, "%u", n);
        return *this << b;
    }
};

// Uniforms of a function, from the last to the first.
template <typename F> void reversed(const RtOpenGLGpuFunction *f, F each) {
    // The test reads i before the decrement, so an unsigned count of 3 visits 2, 1, 0 and then
    // stops. The flag is true for uniform 0, visited last, which tells the caller to close the
    // list.
    for (RtNat32 i = f->uniformCount; i-- > 0;) each(f->uniforms[i], i == 0);
}

const char *text(const char *t) { return t ? t : ""; }

// Writes the definition with each uniform's parameterName, while call() passes programName. Both
// walk the uniforms through reversed() and put the shadow coordinates first, so parameters and
// arguments line up; a change to one list must be made in the other.
void function(Writer &w, const RtOpenGLGpuFunction *f) {
    if (!f) return;
    if (f->supportingText) w << f->supportingText << "\n";
    w << "\n" << "void " << f->name << "(";
    if (!f->uniformCount) {
        w << " void )";
    } else {
        w << "\n";
        if (f->globals & SHADOW_COORDS) w << "  in " << "float4" << "  " << "ShadowTexCoords" << ",\n";
        reversed(f, [&](const RtOpenGLUniform &u, bool first) {
            w << "  in " << text(u.cgType) << "  " << text(u.parameterName) << (first ? ")" : ",") << "\n";
        });
    }
    w << "{" << "\n" << text(f->body) << "\n" << "}" << "\n" << "\n";
}

void call(Writer &w, const RtOpenGLGpuFunction *f) {
    if (!f) return;
    w << "\n" << "  " << f->name << "(";
    if (!f->uniformCount) {
        w << " );\n";
        return;
    }
    w << "\n";
    // The instance number tells lights of one kind apart. A light named "Spot" with instance 1
    // passes Spot1ShadowTexCoords, which the shared definition receives as plain ShadowTexCoords.
    if (f->globals & SHADOW_COORDS) w << "    " << f->name << f->instance << "ShadowTexCoords" << ",\n";
    reversed(f, [&](const RtOpenGLUniform &u, bool first) {
        w << "    " << text(u.programName) << (first ? ");\n" : ",\n");
    });
}

// Every line ends in a comma, since the entry's parameter list goes on after these and is closed
// later by eyePosition.
void entryUniforms(Writer &w, const RtOpenGLGpuFunction *f) {
    if (!f) return;
    reversed(f, [&](const RtOpenGLUniform &u, bool) {
        w << "         uniform " << text(u.cgType) << "  " << text(u.programName) << ",\n";
    });
}

// The kind is read from the current state while the text is built and fixes the sampler type. A
// program generated for one kind therefore does not follow a later change; its text has to be
// generated again.
void environmentFunction(Writer &w) {
    State *s = state();
    const RtNat32 kind = s ? s->environment.kind : 0;
    w << "float3 " << "EnvMapFunc" << "(" << (kind == 2 ? "sampler2D" : "samplerCUBE") << " EnvMap" << ")" << "\n";
    w << "{" << "\n";
    // Black is the starting value, and it is also the whole answer when the kind is neither 1 nor
    // 2.
    w << "  float3 result;\n" << "  result.r = 0.0;\n" << "  result.g = 0.0;\n" << "  result.b = 0.0;\n";
    if (kind == 1) {
        w << "  float3 Coords = reflect(UnitI, N);\n" << "  result = texCUBE(EnvMap, Coords).rgb;\n";
    } else if (kind == 2) {
        // Sphere mapping: the reflected direction is turned by the view matrix and mapped to a 2D
        // position. Its w is 0, so the matrix's fourth row adds nothing. A turned direction of
        // (0,0,1) becomes (0,0,2), giving m = 1/(2*2) = 0.25 and the texture centre (0.5, 0.5).
        // For (0,1,0) y comes out near 0.146, since the sign of y is flipped.
        w << "\n\n" << "  float4 u, ur;\n";
        w << "  u.w = 0.0;" << "ur.w = 0.0;" << "u.xyz = " << "UnitI" << ";\n";
        w << "  ur.xyz = reflect(u.xyz," << "N" << ");\n";
        w << "  u = mul(ur," << "gViewMatrix" << ");\n";
        w << "  float m;\n" << "  u.z = u.z + 1.0;\n" << "  m = 1.0 / (2.0 * length(u.xyz));\n";
        w << "  ur.x = (0.5 + (u.x * m));\n" << "  ur.y = (0.5 - (u.y * m));\n" << "\n\n";
        w << "  result = tex2D(EnvMap, " << "ur.xy).rgb;\n";
    }
    w << "  return result;\n" << "}\n";
}

// The interpolated values of the pair, each with its semantic, in order.
struct Interpolant {
    const char *type;
    const RtOpenGLGpuFunction *shadow; // a light's shadow coordinates, else null
    const char *name;
    const char *semantic; // "TEXCOORD", "COLOR0", "COLOR1"
    RtNat32 number;
};

// Fills `out` (room for 8 + 6 + 2); answers the count, or -1 when the
// TEXCOORD numbers run out.
int interpolants(const RtOpenGLProgramDesc *fragment, Interpolant *out) {
    // Reads the masked word that fragmentProgram() stored, so that must have run first. Both
    // programs call this on the same fragment description and so agree on order and semantics.
    const RtBitfield word = fragment->interpolated;
    int n = 0;
    // Counts TEXCOORD semantics only, and the lights carry on from the table. With Pw and N set
    // and one shadowed light, Pw gets 0, N gets 1 and the light gets 2.
    RtNat32 tex = 0;
    for (const Varying &v : TEXCOORD_VARYINGS)
        if (word & v.bits) out[n++] = Interpolant{v.type, nullptr, v.name, "TEXCOORD", tex++};
    for (RtNat32 i = 0; i < fragment->lightCount; ++i) {
        const RtOpenGLGpuFunction *f = &fragment->lights[i];
        if (f->globals & SHADOW_COORDS) out[n++] = Interpolant{"float4", f, nullptr, "TEXCOORD", tex++};
    }
    // tex is a count, one more than the last number used: 100 values end at TEXCOORD99 and pass,
    // 101 are refused.
    if (tex > LAST_TEXCOORD + 1) return -1;
    // The two colours use the COLOR semantics, so they take no TEXCOORD number and come after the
    // limit check.
    if (word & 0x10) out[n++] = Interpolant{"float3", nullptr, "globals_Ci", "COLOR0", 0};
    if (word & 0x80) out[n++] = Interpolant{"float3", nullptr, "globals_Ti", "COLOR1", 0};
    return n;
}

void semantic(Writer &w, const Interpolant &v) {
    w << "  :  " << v.semantic;
    // COLOR0 and COLOR1 already contain their digit; only TEXCOORD needs the number added. The
    // comma that follows is valid because both heads still have parameters to write.
    if (std::strcmp(v.semantic, "TEXCOORD") == 0) w << v.number;
    w << ",\n";
}

RtStatus fragmentProgram(RtOpenGLProgramDesc *d) {
    // Both words are kept in the description. The vertex program later takes its outputs from the
    // interpolated one, so the masking has to happen before it is generated.
    d->declared = d->globals & DECLARATION_MASK;
    d->interpolated = d->globals & INTERPOLATION_MASK;
    const RtBitfield word = d->declared;
    Writer w{d};
    // 1. Declarations.
    w << "// Global vars declaration\n";
    // These are file-scope variables because the shader and light functions read and write them
    // directly; only uniforms and shadow coordinates are passed as arguments.
    for (const Global *g : DECLARATION_ORDER)
        if (declared(*g, word)) w << g->type << "  " << g->name << ";\n";
    // A library uniform appears in three places: declared here as parameterName, received by the
    // entry as programName, and copied from one to the other at the start of the body. This lets
    // the library text use it as a global.
    for (RtOpenGLGpuLibraryNode *n = d->libraries; n; n = n->next)
        for (RtNat32 i = 0; i < n->library->cgUniformCount; ++i) {
            const RtOpenGLUniform &u = n->library->cgUniforms[i];
            w << text(u.cgType) << "  " << text(u.parameterName) << ";\n";
        }
    w << "\n";
    // The status is checked after each section, so a failed allocation ends the work early instead
    // of formatting the rest.
    if (w.status) return w.status;
    // 2, 3. Libraries and the environment-map function.
    for (RtOpenGLGpuLibraryNode *n = d->libraries; n; n = n->next) w << text(n->library->cgText) << "\n\n";
    // Has to follow the global declarations, since the function reads UnitI, N and gViewMatrix,
    // depending on the kind.
    if (d->globals & 0x1000000) environmentFunction(w);
    if (w.status) return w.status;
    // 4. Shader functions, then one per light kind.
    function(w, d->colour);
    function(w, d->transparency);
    function(w, d->textureSpace);
    function(w, d->displacement);
    function(w, d->reflectance);
    // Lights of one kind share a definition, written for instance 0 only. Two lights of a kind
    // give one function here but two sets of entry uniforms and two calls below, so each kind in
    // the list needs its instance 0.
    for (RtNat32 i = 0; i < d->lightCount; ++i)
        if (d->lights[i].instance == 0) function(w, &d->lights[i]);
    if (w.status) return w.status;
    // 5. The entry: head.
    Interpolant in[16];
    const int count = interpolants(d, in);
    if (count < 0) return REFUSED;
    w << "void " << "mainFragmentShader" << "(" << "\n";
    for (int i = 0; i < count; ++i) {
        const Interpolant &v = in[i];
        if (v.shadow) {
            w << "                " << "float4" << "  " << v.shadow->name << v.shadow->instance << "ShadowTexCoords";
        } else {
            w << "                 " << v.type << "      " << v.name;
        }
        semantic(w, v);
    }
    w << "\n             out float4      Colour : COLOR,\n\n";
    entryUniforms(w, d->colour);
    entryUniforms(w, d->transparency);
    entryUniforms(w, d->reflectance);
    entryUniforms(w, d->textureSpace);
    entryUniforms(w, d->displacement);
    // Unlike the definitions, uniforms are written for every instance, because each light has its
    // own values under its own program names.
    for (RtNat32 i = 0; i < d->lightCount; ++i) entryUniforms(w, &d->lights[i]);
    w << "\n" << "         uniform " << "float " << "  " << "AreShadowsOn" << ",";
    if (d->globals & 0x1000000) w << "\n" << "         uniform " << "float4x4" << "  " << "ViewMatrix" << ",";
    if (d->globals & 0x800000) w << "\n" << "         uniform " << "float3" << "  " << "eyeVector" << ",";
    for (RtOpenGLGpuLibraryNode *n = d->libraries; n; n = n->next)
        for (RtNat32 i = 0; i < n->library->cgUniformCount; ++i) {
            const RtOpenGLUniform &u = n->library->cgUniforms[i];
            w << "\n" << "         uniform " << text(u.cgType) << "  " << text(u.programName) << ",";
        }
    // eyePosition is written in every program and comes last, so it carries the closing bracket
    // and everything before it can end in a comma.
    w << "\n" << "         uniform " << "float3" << "  " << "eyePosition" << ")" << "\n";
    if (w.status) return w.status;
    // Body.
    w << "{" << "\n" << "  // Initialise global vars\n";
    // Must come before any call, since the functions find their inputs in these globals. The test
    // is the one used for the declarations, so nothing undeclared is assigned.
    for (const Global *g : INITIAL_ORDER)
        if (declared(*g, word)) w << "  " << g->name << " = " << g->value << ";\n";
    for (RtOpenGLGpuLibraryNode *n = d->libraries; n; n = n->next)
        for (RtNat32 i = 0; i < n->library->cgUniformCount; ++i) {
            const RtOpenGLUniform &u = n->library->cgUniforms[i];
            w << "  " << text(u.parameterName) << " = " << text(u.programName) << ";\n";
        }
    w << "\n  // " << "Main Function Body\n";
    // The calls communicate through the globals, so their order is part of the result: texture
    // space and displacement run before the functions that may read what they changed.
    call(w, d->textureSpace);
    call(w, d->displacement);
    if (d->transparency) {
        call(w, d->transparency);
        // Only an Alpha of exactly 0.0 drops the fragment, before any colour or light work. A
        // transparency function needs 0x40 among the globals, or Alpha is not declared.
        w << "\n  if (Alpha == 0.0)\n    discard;\n";
    }
    call(w, d->colour);
    // Replaces the default SpecExp with the program name of the first reflectance uniform that has
    // flag 0x1000 and special kind 5. It is written ahead of the light calls, so they see the
    // final value.
    if ((d->globals & 0x80000) && d->reflectance) {
        for (RtNat32 i = 0; i < d->reflectance->uniformCount; ++i) {
            const RtOpenGLUniform &u = d->reflectance->uniforms[i];
            if ((u.flags & 0x1000) && u.specialKind == 5) {
                w << "\n" << "  " << "SpecExp" << " = " << text(u.programName) << ";\n";
                break;
            }
        }
    }
    for (RtNat32 i = 0; i < d->lightCount; ++i) call(w, &d->lights[i]);
    // With no lights the reflectance function is defined but not called, and Co keeps what the
    // earlier calls left in it.
    if (d->lightCount) call(w, d->reflectance);
    w << "\n  Colour.rgb = Co;\n";
    if (d->globals & (0x40 | 0x100)) w << "  Colour.a   = Alpha;\n";
    w << "}\n";
    return w.status;
}

RtStatus vertexProgram(RtOpenGLProgramDesc *v, const RtOpenGLProgramDesc *f) {
    // Taking the fragment program's word, not this description's own globals, makes every output
    // here match an input there.
    v->interpolated = f->interpolated;
    const RtBitfield word = v->interpolated;
    Writer w{v};
    // 1, 2, 3. Head.
    w << "void " << "mainVertexShader" << "(" << "\n";
    // All eight inputs are listed whatever the word asks for, so the vertex layout is the same for
    // every generated program. The semantics tie each input to its attribute: iRadiosity, for one,
    // arrives in texture unit 5.
    static const char *const INPUTS[][3] = {
        {"float4", "iPosition", "POSITION"},  {"float3", "iNormal", "NORMAL"},     {"float4", "iTexCoords", "TEXCOORD0"},
        {"float4", "iSTChange", "TEXCOORD1"}, {"float3", "iDPDS", "TEXCOORD2"},    {"float3", "iDPDT", "TEXCOORD3"},
        {"float3", "iRadiosity", "TEXCOORD5"}, {"float3", "iColour", "COLOR0"}};
    for (const auto &in : INPUTS) w << "                " << in[0] << "  " << in[1] << "  :  " << in[2] << ",\n";
    w << "\n";
    w << "            out " << "float4" << "  " << "oPosition" << "  :  POSITION" << ",\n\n";
    Interpolant out[16];
    const int count = interpolants(f, out);
    if (count < 0) return REFUSED;
    for (int i = 0; i < count; ++i) {
        const Interpolant &o = out[i];
        if (o.shadow) {
            w << "            out float4   " << o.shadow->name << o.shadow->instance << "ShadowTexCoords";
        } else {
            w << "            out " << o.type << "  " << o.name;
        }
        semantic(w, o);
    }
    w << "\n";
    // The name and instance are joined as in the fragment head, so the first light of a kind named
    // "Spot" gets Spot0ShadowMatrix beside Spot0ShadowTexCoords.
    for (RtNat32 i = 0; i < f->lightCount; ++i) {
        const RtOpenGLGpuFunction &l = f->lights[i];
        if (l.globals & SHADOW_COORDS)
            w << "        uniform " << "float4x4" << " " << l.name << l.instance << "ShadowMatrix" << ",\n";
    }
    static const char *const MATRICES[] = {"ViewMatrix",         "InvViewMatrix", "ModelViewMatrix",
                                           "InvModelViewMatrix", "modelMatrix",   "invModelMatrix",
                                           "textureMatrix"};
    for (const char *m : MATRICES) w << "\n" << "         uniform " << "float4x4" << "  " << m << ",\n";
    w << "\n" << "         uniform " << "float " << "  " << "useInverse" << ",\n";
    w << "\n" << "         uniform " << "float4x4" << "  " << "vertexInverse" << ",\n";
    // The last uniform closes the parameter list; a new one must go before it.
    w << "\n" << "         uniform " << "float4x4" << "  " << "normalInverse" << ")\n";
    if (w.status) return w.status;
    // 4. Body.
    w << "{" << "\n" << "\n  // " << "Main Function Body\n";
    // glstate is Cg's view of the OpenGL matrix state, so this matrix follows the fixed-function
    // stacks and needs no uniform of its own.
    w << "  " << "oPosition" << " = mul(" << "glstate.matrix.mvp" << ", " << "iPosition" << ");\n\n";
    const bool p = word & 0x4, localN = word & 0x8;
    if (p || localN) {
        // The choice is made at run time through a uniform: above 0, position and normal are
        // multiplied by the inverse matrices, otherwise the vertex inputs are copied as they are.
        // One program thus serves both cases.
        w << "  if (" << "useInverse" << " > 0.0)\n  {\n    ";
        if (p) w << "globals_P" << " = mul(" << "vertexInverse" << ", " << "iPosition" << ").xyz;\n";
        if (localN) w << (p ? "    " : "") << "globals_LocalN" << " = mul(" << "normalInverse" << ", " << "iNormal" << ");\n";
        w << "  }\n  else\n  {\n    ";
        if (p) w << "globals_P" << " = " << "iPosition" << ".xyz;\n";
        if (localN) w << (p ? "    " : "") << "globals_LocalN" << " = " << "iNormal" << ";\n";
        w << "  }\n";
    }
    if (word & 0x1) {
        w << "  float4x4 tmat = transpose(InvViewMatrix);\n";
        w << "  float4x4 wmat = mul(tmat, glstate.matrix.modelview[0]);\n";
        w << "  " << "globals_Pw" << " = mul( " << "wmat, " << "iPosition" << ").xyz;\n";
    }
    if (word & 0x2) {
        w << "  tmat = transpose(" << "ViewMatrix" << ");\n";
        w << "  wmat = mul(tmat, glstate.matrix.inverse.modelview[0]);\n";
        w << "  " << "globals_N" << " = mul((float3x3)" << "wmat" << ", " << "iNormal" << ");\n";
    }
    // Only x and y of the input are used. z is 0 and w is 1, so the matrix's fourth row, its
    // translation, is added in full.
    if (word & 0x1E00)
        w << "  " << "globals_TexCoords" << " = mul(" << "float4(" << "iTexCoords" << ".xy, 0.0, 1.0), "
          << "textureMatrix" << ");\n";
    // The tangents are directions, so the cast to 3x3 leaves the translation out.
    if (word & 0x2000) w << "  " << "globals_dPds" << " = mul(" << "iDPDS" << ", (float3x3)" << "textureMatrix" << ");\n";
    if (word & 0x4000) w << "  " << "globals_dPdt" << " = mul(" << "iDPDT" << ", (float3x3)" << "textureMatrix" << ");\n";
    if (word & 0x200000) w << "  " << "globals_Radiosity" << " = " << "iRadiosity" << ";\n";
    if (word & 0x10) w << "  " << "globals_Ci" << " = " << "iColour" << ";\n";
    // No vertex input carries a filter colour: the output the fragment
    // program reads as "Ti" gets the shading globals' initial filter, black.
    if (word & 0x80) w << "  " << "globals_Ti" << " = " << "float3(0.0,0.0,0.0)" << ";\n";
    w << "  " << "float4" << "  " << "shadow_Pw" << " = " << "float4(" << "globals_Pw" << ", 1.0);\n";
    for (RtNat32 i = 0; i < f->lightCount; ++i) {
        const RtOpenGLGpuFunction &l = f->lights[i];
        if (l.globals & SHADOW_COORDS)
            w << "  " << l.name << l.instance << "ShadowTexCoords" << " = mul(" << "shadow_Pw" << ", " << l.name
              << l.instance << "ShadowMatrix" << ");\n";
    }
    w << "}\n";
    return w.status;
}

} // namespace

extern "C" {

RtStatus RiOpenGLSourceAppend(RtOpenGLProgramDesc *d, const char *t) {
    // Null or empty text counts as success and allocates nothing, so writers may pass optional
    // text unchecked.
    if (!d || !t || !*t) return 0;
    const size_t n = std::strlen(t);
    if (!d->source) {
        // Rounds the text and its terminator up to whole steps: 10 characters give 2048 bytes,
        // 2047 still fit in 2048, and 2048 need 4096.
        const size_t capacity = ((n + 1 + STEP - 1) / STEP) * STEP;
        auto *b = static_cast<char *>(RiAllocate(capacity));
        if (!b) return NO_MEMORY_PLAIN;
        b[0] = '\0';
        d->source = b;
        d->capacity = (RtNat32)capacity;
        // A new buffer starts both counters at zero, whatever they held before.
        d->length = d->position = 0;
    } else if ((size_t)d->length + n + 1 >= d->capacity) {
        // The increase alone has room for the new text, so one reallocation is always enough. With
        // 2000 of 2048 bytes used, adding 47 characters reaches 2048, which already triggers
        // growth, to 4096.
        const size_t grow = ((n + 1 + STEP - 1) / STEP) * STEP;
        auto *b = static_cast<char *>(RiReallocate(d->source, d->capacity + grow));
        // The description is untouched on failure: source, capacity and length still describe the
        // text gathered so far.
        if (!b) return NO_MEMORY_PLAIN;
        d->source = b;
        d->capacity += (RtNat32)grow;
    }
    // The terminator is copied too but not counted in length, so the next append overwrites it and
    // the source is a valid string after every call. The text must not point into the source
    // itself, which the reallocation may have moved.
    std::memcpy(d->source + d->length, t, n + 1);
    d->length += (RtNat32)n;
    d->position = d->length;
    return 0;
}

// The fragment program goes first because it sets the interpolated word the vertex program is
// built from. If it fails, its status is returned and the vertex description is left alone. Text
// is added after whatever a description already holds; nothing here empties it.
RtStatus RiOpenGLProgramGenerate(RtOpenGLProgramPair *pair) {
    if (!pair || !pair->vertex || !pair->fragment) return REFUSED;
    const RtStatus r = fragmentProgram(pair->fragment);
    if (r != 0) return r;
    return vertexProgram(pair->vertex, pair->fragment);
}

} // extern "C"
