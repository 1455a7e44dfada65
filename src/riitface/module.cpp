// Interface-class module (140, "riitface"): interface shaders (render
// styles, views, environments, radiosity, light studios, remote objects),
// their "interface class" and "capabilities" arguments, the run of a render
// style through its entries, and the primitive property "interface" (331).
// Its start registers the run-time shader classes "postprocess" and
// "realtime libs" and runs the catalogue of built-in compiled shaders.
#include <cstdio>
#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/riitface.h"
#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishadexec.h"
#include "quarn/ristart.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

constexpr RtModuleId MODULE_ID = 140;
constexpr RtNat32 FIRST_CLASS = 0x8C0000u;
constexpr RtNat32 LAST_CLASS = 0x8C000Au;
constexpr RtPropertyId PROPERTY_INTERFACE = RI_PROP_INTERFACE;
constexpr RtShaderClass CLASS_POSTPROCESS = 0x440001u;
constexpr RtShaderClass CLASS_REALTIME_LIBS = 0x6F0001u;

// The module's one record: the style RiRenderStyleExecute is running and the
// renderer status its execute entry handed over.
struct InterfaceModuleState {
    RtShader *executing;
    RtStatus pending;
};

InterfaceModuleState *state() { return static_cast<InterfaceModuleState *>(RiContext(MODULE_ID)); }

RtStatus contextCopy(void *record, void **copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    *copy = nullptr;
    auto *from = static_cast<InterfaceModuleState *>(record);
    auto *to = static_cast<InterfaceModuleState *>(RiAllocate(sizeof(InterfaceModuleState)));
    if (!to) return RI_ERR_NO_MEMORY;
    *to = from ? *from : InterfaceModuleState{nullptr, 0};
    *copy = to;
    return 0;
}

RtStatus contextDestroy(void *record) {
    RiDeallocate(record);
    return 0;
}

// The slot of property 331 in the primitive's own block, or null when its
// contents lack the property.
unsigned char *interfaceSlot(RtPrim *primitive) {
    if (!primitive || !primitive->block) return nullptr;
    const RtInt32 offset = RiContentsFindOffset(primitive->contents, PROPERTY_INTERFACE);
    if (offset < 0) return nullptr;
    return static_cast<unsigned char *>(primitive->block) + offset;
}

RtStatus declareInterfaceProperty() {
    char name[64];
    std::snprintf(name, sizeof name, "riitface:%s:%d", "interface", (int)PROPERTY_INTERFACE);
    if (RiPrimitiveDeclareProperty(name, RI_TYPE_GENERICPTR, 1) == PROPERTY_INTERFACE) return 0;
    // Declared by an earlier start of this module: keep that declaration.
    const char *have = nullptr;
    RtType type = RI_TYPE_NULL;
    if (RiPropertyEnquire(PROPERTY_INTERFACE, &have, &type, nullptr, nullptr) == 0 && have &&
        std::strncmp(have, "riitface:interface", 18) == 0 && type == RI_TYPE_GENERICPTR)
        return 0;
    return RI_ERR_FAILURE;
}

} // namespace

extern "C" {

RI_API void *RiInterfaceCreate(RtNat32 interfaceClass, const char *prototypeName) {
    if (interfaceClass < FIRST_CLASS || interfaceClass > LAST_CLASS) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, 1311, MODULE_ID);
        RiDiagnosticEnd();
        return nullptr;
    }
    // Every interface prototype lives under the one shader class; what kind
    // of interface it is comes from the instance's "interface class".
    if (!prototypeName || RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) return nullptr;
    return RiShaderCreate(RI_SHADER_CLASS_INTERFACE, prototypeName);
}

RI_API RtNat32 RiInterfaceGetClass(RtShader *shader) {
    if (!shader) return 0;
    RtData value{};
    RtInt32 found = 0;
    if (RiShaderGetPredefinedArg(shader, "interface class", &value, &found) != 0 || !found) return 0;
    return value.u.n32;
}

RI_API RtStatus RiInterfaceGetCapabilities(RtShader *shader, RtBitfield *capabilities) {
    if (!shader || !capabilities) return RI_ERR_BAD_ARG;
    // The reset runs the update entry, which lets a style recompute its bits.
    const RtStatus reset = RiShaderReset(shader);
    RtData value{};
    RtInt32 found = 0;
    const RtStatus read = RiShaderGetPredefinedArg(shader, "capabilities", &value, &found);
    *capabilities = (reset == 0 && read == 0 && found) ? value.u.n32 : 0;
    return reset | read;
}

RI_API RtStatus RiRenderStyleGetCapabilities(RtShader *style, RtBitfield *capabilities) {
    if (!style || !capabilities || RiInterfaceGetClass(style) != RI_INTERFACE_RENDER_STYLE) return RI_ERR_BAD_ARG;
    return RiInterfaceGetCapabilities(style, capabilities);
}

RI_API RtStatus RiRenderStyleExecute(RtShader *style) {
    if (!style) return RI_ERR_BAD_ARG;
    InterfaceModuleState *s = state();
    // A run started from inside another one keeps the outer run's style and
    // pending status aside and gives them back when it ends.
    InterfaceModuleState outer = s ? *s : InterfaceModuleState{nullptr, 0};
    if (s) {
        s->executing = style;
        s->pending = 0;
    }
    RtStatus status = RiShaderReset(style);
    status |= RiShaderPrerender(style);
    if (status == 0) status = RiShaderExecute(style);
    status |= RiShaderPostrender(style);
    s = state();
    if (s) {
        status |= s->pending;
        *s = outer;
    }
    return status;
}

RI_API RtShader *RiRenderStyleGetCurrent(void) {
    InterfaceModuleState *s = state();
    return s ? s->executing : nullptr;
}

RI_API RtStatus RiRenderStyleSetStatus(RtStatus status) {
    if (InterfaceModuleState *s = state()) s->pending = status;
    return status;
}

RI_API RtStatus RiPrimitiveSetInterface(RtPrim *primitive, RtShader *shader) {
    if (!primitive || !shader) return 18;
    unsigned char *slot = interfaceSlot(primitive);
    if (!slot) {
        const RtPropertyId ids[1] = {PROPERTY_INTERFACE};
        RtContents *wider = RiContentsUnion(primitive->contents, 1, ids);
        if (!wider || RiPrimitiveSetContents(primitive, wider) != 0) return RI_ERR_FAILURE;
        slot = interfaceSlot(primitive);
        if (!slot) return RI_ERR_FAILURE;
    }
    // The property holds the pointer only: the caller keeps the shader's
    // reference, and an earlier pointer is replaced without a release.
    std::memcpy(slot, &shader, sizeof shader);
    return 0;
}

RI_API RtShader *RiPrimitiveGetInterface(RtPrim *primitive) {
    const unsigned char *slot = interfaceSlot(primitive);
    if (!slot) return nullptr;
    RtShader *shader = nullptr;
    std::memcpy(&shader, slot, sizeof shader);
    return shader;
}

} // extern "C"

namespace {

RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    *function = nullptr;
    if (mode != 0) return RI_ERR_BAD_ARG;
    switch (id) {
    case 0x8C0400u: *function = (RtFunc)RiRenderStyleExecute; return 0;
    case 0x8C0401u: *function = (RtFunc)RiInterfaceGetClass; return 0;
    case 0x8C0402u: *function = (RtFunc)RiInterfaceCreate; return 0;
    case 0x8C0403u: *function = (RtFunc)RiInterfaceGetCapabilities; return 0;
    case 0x8C0404u: *function = (RtFunc)RiRenderStyleSetStatus; return 0;
    default: return RI_ERR_BAD_ARG;
    }
}

RtStatus start() {
    RtStatus status = 0;
    if (!state()) {
        auto *s = static_cast<InterfaceModuleState *>(RiAllocate(sizeof(InterfaceModuleState)));
        if (!s) return RI_ERR_NO_MEMORY;
        *s = InterfaceModuleState{nullptr, 0};
        const RtStatus registered = RiContextRegister(MODULE_ID, s, contextCopy, contextDestroy, nullptr);
        if (registered != 0) {
            RiDeallocate(s);
            return registered;
        }
    }
    state()->executing = nullptr;
    if (declareInterfaceProperty() != 0) status |= RI_ERR_FAILURE;
    status |= RiShaderClassCreate(CLASS_POSTPROCESS, "postprocess");
    status |= RiShaderClassCreate(CLASS_REALTIME_LIBS, "realtime libs");
    // A definition that fails leaves the others defined; the catalogue's
    // outcome does not decide the start.
    RiInitialiseBuiltInShaders();
    return status;
}

RtStatus terminate() {
    if (InterfaceModuleState *s = state()) {
        RiContextUnregister(MODULE_ID);
        RiDeallocate(s);
    }
    return 0;
}

const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryInterfaces),          VMSTUB_BIND(RiInterfaceCreate),
    VMSTUB_BIND(RiInterfaceGetCapabilities), VMSTUB_BIND(RiInterfaceGetClass),
    VMSTUB_BIND(RiPrimitiveGetInterface),    VMSTUB_BIND(RiPrimitiveSetInterface),
    VMSTUB_BIND(RiRenderStyleExecute),
};

RtStatus update() { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

const RtModuleDescription interfaceModule = {
    .id = MODULE_ID,
    .name = "riitface",
    .buildTag = "riitface",
    .buildTime = 0x4017D78Eu,
    .start = start,
    .terminate = terminate,
    .update = update,
    .callBack = callBack,
};

} // namespace

extern "C" RtStatus RiEntryInterfaces(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&interfaceModule, query, answer);
}
