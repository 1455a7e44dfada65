// fuzz_kernel.h - the kernel as the fuzz targets that read object files (and
// the seed writer) start it: the driver module, then every other module in
// the host's fixed order (src/ristart), so that each registers the stored
// types it owns (geometry, transforms, views, shaders, parameter definitions,
// images and their codecs, the object I/O manager), and two colour shader
// prototypes so that shader instances can be read back:
// - "wood": kd (float, on the range 0 to 1), tint (colour), map (text),
//   rings (integer) and a uniform samples (integer), with a localised name
//   and a method's code;
// - "unknown": the placeholder that keeps shaders of prototypes nobody
//   knows (keeping them is switched on); left out on request, as the kit
//   and its host do not define it.
// The prototypes go with the shader database when the kernel terminates.
#ifndef QUARN_FUZZ_KERNEL_H
#define QUARN_FUZZ_KERNEL_H

#include <initializer_list>

#include "quarn/ridriver.h"
#include "quarn/riobject.h"
#include "quarn/rishaddb.h"
#include "quarn/ristart.h"
#include "quarn/risysparam.h"
#include "quarn/risystem.h"

namespace fuzz_kernel {

// The prototypes' version headers: they must outlive the prototypes.
inline RtShaderVersionHeader woodHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "wood", 0x07040300u};
inline RtShaderVersionHeader unknownHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, "unknown", 0x07040300u};

inline RtData value(RtType type) {
    RtData d{};
    d.type = type;
    return d;
}

// An argument definition owned by its prototype.
inline RtParameter *argument(const char *name, RtData def, RtNat32 id, RtBitfield flags = RI_SHADER_PARAM_OWNED) {
    RtParameter *p = nullptr;
    RiParameterCreate(flags, def.type, 0, name, &def, 0x07040300u, id, &p);
    return p;
}

inline RtCollection *collection(const char *name, std::initializer_list<RtParameter *> definitions) {
    RtCollection *c = RiCollectionCreate(name);
    for (RtParameter *d : definitions)
        if (d) RiCollectionAddElement(c, d);
    return c;
}

// The instance-free entry of "unknown": frees the record of the shader kept.
inline RtStatus freeUnknown(void *block) {
    RtData data{};
    if (RiShaderArgBlockGet((RtShaderArgBlock *)block, 1, 0, &data) == 0 && data.u.ptr)
        RiShaderUnknownDataDestroy(data.u.ptr);
    return 0;
}

inline void definePrototypes(bool placeholders) {
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "wood")) {
        RtData kd = value(RI_TYPE_FLOAT), tint = value(RI_TYPE_COLOUR), map = value(RI_TYPE_STRING),
               rings = value(RI_TYPE_INT32), samples = value(RI_TYPE_INT32);
        kd.u.d = 0.5;
        tint.u.dv[0] = tint.u.dv[1] = tint.u.dv[2] = 1.0;
        map.u.str = (char *)"";
        rings.u.i32 = 3;
        samples.u.i32 = 4;
        RtParameter *kdDefinition = argument("kd", kd, 11);
        RtHistory *versions = RiHistoryCreate();
        RiHistoryAddElement(versions, (RtParameter *)&woodHeader);
        RtStatus st = RiShaderPrototypeCreate(
            RI_SHADER_CLASS_COLOUR, versions,
            collection("wood parameters",
                       {kdDefinition, argument("tint", tint, 12), argument("map", map, 13), argument("rings", rings, 14)}),
            nullptr,
            collection("wood uniforms",
                       {argument("samples", samples, 15, RI_SHADER_PARAM_OWNED | RI_SHADER_PARAM_UNIFORM)}));
        if (RtShaderPrototype *p = RiShaderPrototypeGetCurrent()) {
            RtData locale = value(RI_TYPE_STRING), name = value(RI_TYPE_STRING), code = value(RI_TYPE_GENERICPTR);
            locale.u.str = (char *)"french";
            name.u.str = (char *)"bois";
            RiShaderPrototypeSetArg(p, RI_PARAM_KEY_LOCALE_NAME, &locale, &name);
            static const char program[] = "void main() { gl_FragColor = vec4(1.0); }";
            code.u.ptr = (void *)program;
            RiShaderPrototypeSetEntryCode(p, 3, RI_SHADER_LANGUAGE_GPU_B, &code);
        }
        // kd lies on the range 0 to 1.
        if (RtParamConstraint *range = RiParamConstraintCreate(RI_TYPE_FLOAT, RI_CONSTRAINT_RANGE)) {
            double limits[2] = {0.0, 1.0};
            RtBoolean has[2] = {1, 1};
            RtData count = value(RI_TYPE_NAT32), l = value(RI_TYPE_GENERICPTR), f = value(17);
            count.u.n32 = 1;
            l.u.ptr = limits;
            f.u.ptr = has;
            const RtData *settings[] = {&count, &l, &f, nullptr};
            RiParamConstraintModify(range, settings);
            RtData c = value(RI_TYPE_GENERICPTR);
            c.u.ptr = range;
            if (!kdDefinition || RiParameterOverride(kdDefinition, 4, &c) != 0) RiParamConstraintDestroy(range);
        }
        RiShaderPrototypeCommit(st);
    }
    if (!placeholders) return;
    if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "unknown")) {
        RtHistory *versions = RiHistoryCreate();
        RiHistoryAddElement(versions, (RtParameter *)&unknownHeader);
        RtStatus st = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, versions,
                                              collection("unknown parameters",
                                                         {argument("shader data", value(RI_TYPE_GENERICPTR), 0)}),
                                              nullptr, nullptr);
        RtData entry = value(RI_TYPE_FUNC);
        entry.u.func = (RtFunc)freeUnknown;
        RiShaderSetEntry(6, &entry);
        RiShaderPrototypeCommit(st);
    }
    RtData keep = value(RI_TYPE_BOOLEAN);
    keep.u.n32 = 1;
    RiControlSet(RI_CONTROL_OBJ_KEEP_UNKNOWN, &keep);
}

// Starts the kernel as a host does, without a message file, a display
// window or a session manager; with placeholders, shaders of unknown
// prototypes are kept in "unknown" placeholders.
inline void start(bool placeholders = true) {
    RiSystemInitialise();
    RiSystemStart();
    RiInstallModule(RiEntryDriver);
    RiSystemStart();
    RiKernelInstallModules();
    definePrototypes(placeholders);
}

} // namespace fuzz_kernel

#endif
