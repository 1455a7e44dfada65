/*
 * versions.cpp - packed versions: the kernel's current version, conversion
 * of older encodings, short and long texts, parsing, and the versions of the
 * installed modules (query 13) with their consistency check.
 *
 * The short and long texts share one kernel text buffer, overwritten by the
 * next call of RiVersionToString or RiVersionString.
 */
#include <stdio.h>

#include "quarn/risystem.h"
#include "quarn/risysversion.h"
#include "sysint.h"

namespace {

constexpr RtModuleId kModule = RI_MODULE_SYSTEM;
constexpr const char *kKernelName = "QUARN";

constexpr RtInt32 kDiagNoOutVersion = 1211;
constexpr RtInt32 kDiagNoText = 1212;
constexpr RtInt32 kDiagBadCharacter = 1213;
constexpr RtInt32 kDiagNumberTooLarge = 1214;
constexpr RtInt32 kDiagTooManyNumbers = 1215;
constexpr RtInt32 kDiagAfterKind = 1216;
constexpr RtInt32 kDiagNotAVersion = 1217;
constexpr RtInt32 kDiagNoOutText = 1218;
constexpr RtInt32 kDiagVersionInvalid = 200;
constexpr RtInt32 kDiagVersionReport = 547;
constexpr RtInt32 kDiagVersionUnknown = 548;
constexpr RtInt32 kDiagVersionMismatch = 549;

char gText[96]; // the kernel text buffer of the version texts

// Layout of the packed word: major in bits 24-31, minor in 16-23, patch in 12-15, kind in 8-11,
// build in 0-7. For example 0x06011203 is 6.1, patch 1, kind 2, build 3.
RtNat32 major(RtVersion v) { return v >> 24; }
RtNat32 minor(RtVersion v) { return (v >> 16) & 0xFFu; }
RtNat32 patch(RtVersion v) { return (v >> 12) & 0xFu; }
RtNat32 kind(RtVersion v) { return (v >> 8) & 0xFu; }
RtNat32 build(RtVersion v) { return v & 0xFFu; }
// A word with one of these bits set stands for a condition such as unknown or incompatible, so it
// is tested before the number fields are unpacked or compared.
bool isCode(RtVersion v) { return (v & RI_VERSION_CODE_MASK) != 0; }

void diagnostic(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, kModule);
    RiDiagnosticEnd();
}

// Gives the whole text first and then the part from the character that stopped the parse, so "6.x"
// is reported with "6.x" and "x".
void diagnosticText(RtInt32 number, const char *text, const char *rest) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, number, kModule);
    RiDiagnosticString(text);
    RiDiagnosticString(rest);
    RiDiagnosticEnd();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Falls back to "?" for a null module or a null name, so the diagnostics get a text even when a
// lookup failed.
const char *moduleName(const RtSysModule *module) { return (module && module->name) ? module->name : "?"; }

// The version an installed module answers to query 13 (0x400 when it does
// not answer an RtNat32), in the current encoding.
RtVersion moduleVersion(const RtSysModule *module) {
    if (!module->installed || !module->entry) return RI_VERSION_UNKNOWN;
    // Zeroed first, so that the type test below reads a defined value even if the entry writes
    // nothing.
    RtData answer{};
    module->entry(RI_QUERY_VERSION, &answer);
    if (answer.type != RI_TYPE_NAT32) return RI_VERSION_UNKNOWN;
    return RiVersionConvert(answer.u.n32);
}

// Walks the installed modules in list order and compares major and minor only; best is the highest
// packed word so far and holder the module that gave it, named if a later one disagrees. Modules
// at 6.1.0 and 6.1.2 agree, while 6.1 beside 6.2 gives the mismatch warning and
// RI_VERSION_INCOMPATIBLE.
RtVersion allModulesVersion() {
    const RtSysModule *first = RiSysModuleFirst();
    while (first && !first->installed) first = first->next;
    if (!first) return RI_VERSION_UNKNOWN;
    const RtSysModule *holder = first;
    RtVersion best = moduleVersion(first);
    if (isCode(best)) return best;
    for (const RtSysModule *module = first; module; module = module->next) {
        if (!module->installed) continue;
        const RtVersion v = moduleVersion(module);
        if (isCode(v)) return best;
        if (major(v) != major(best) || minor(v) != minor(best)) {
            RiDiagnosticBegin(RI_SEVERITY_WARNING, kDiagVersionMismatch, kModule);
            RiDiagnosticString(moduleName(holder));
            RiDiagnosticNat32(holder->id);
            RiDiagnosticNat32(best);
            RiDiagnosticString(moduleName(module));
            RiDiagnosticNat32(module->id);
            RiDiagnosticNat32(v);
            RiDiagnosticEnd();
            return RI_VERSION_INCOMPATIBLE;
        }
        // Major and minor are equal here, so the plain comparison ranks by patch, then kind, then
        // build: 0x06011203 beats 0x060111FF although its build is lower.
        if (v > best) {
            best = v;
            holder = module;
        }
    }
    return best;
}

} // namespace

extern "C" {

RtVersion RiVersionCurrent(void) { return RI_VERSION_CURRENT; }

// The size of the number selects the encoding: 123 becomes 1.2.3 release, and from 211 up a top
// byte below 6 means the middle form. Convert a value only once: a result whose major is below 6
// still matches the middle form, and a second pass would move its fields again.
RtVersion RiVersionConvert(RtVersion v) {
    if (v < 211) {
        // Old decimal form: major x 100 + minor x 10 + patch, a release.
        return RI_VERSION_MAKE(v / 100, (v / 10) % 10, v % 10, RI_VERSION_KIND_RELEASE, 0);
    }
    if ((v >> 24) < 6) {
        // Middle form: build in bits 8-15, kind in bits 4-7, patch in bits 0-3.
        const RtNat32 oldBuild = (v >> 8) & 0xFFu;
        const RtNat32 oldKind = (v >> 4) & 0xFu;
        const RtNat32 oldPatch = v & 0xFu;
        // Major and minor stay in place and only the low 16 bits are rearranged: 0x05012321 has
        // build 0x23, kind 2 and patch 1, and becomes 0x05011223.
        return (v & 0xFFFF0000u) | (oldPatch << 12) | (oldKind << 8) | oldBuild;
    }
    return v;
}

RtStatus RiVersionToString(RtVersion v, const char **text) {
    if (!text) {
        diagnostic(RI_ERR_BAD_ARG, kDiagNoOutText);
        return RI_ERR_BAD_ARG;
    }
    // The caller still gets a valid, empty text along with the error status.
    if (v == 0 || isCode(v)) {
        gText[0] = '\0';
        *text = gText;
        RiDiagnosticBegin(RI_ERR_BAD_ARG, kDiagNotAVersion, kModule);
        RiDiagnosticNat32(v);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    int at = snprintf(gText, sizeof gText, "%u.%u", major(v), minor(v));
    if (patch(v) || build(v)) at += snprintf(gText + at, sizeof gText - at, ".%u", patch(v));
    if (build(v)) at += snprintf(gText + at, sizeof gText - at, ".%u", build(v));
    const char *letter = "d";
    switch (kind(v)) {
    case RI_VERSION_KIND_ALPHA: letter = "a"; break;
    case RI_VERSION_KIND_BETA: letter = "b"; break;
    case RI_VERSION_KIND_RELEASE: letter = "r"; break;
    default: break;
    }
    snprintf(gText + at, sizeof gText - at, "%s", letter);
    *text = gText;
    return RI_OK;
}

// Takes one to four numbers separated by dots and an optional kind letter; absent numbers are 0
// and an absent letter means release, so "6" is 6.0.0 release. Once version is known to be
// non-null it is set to 0, and it keeps that value on every failure.
RtStatus RiStringToVersion(const char *text, RtVersion *version) {
    if (!version) {
        diagnostic(RI_ERR_BAD_ARG, kDiagNoOutVersion);
        return RI_ERR_BAD_ARG;
    }
    *version = 0;
    if (!text || !*text) {
        diagnostic(RI_ERR_BAD_ARG, kDiagNoText);
        return RI_ERR_BAD_ARG;
    }

    // The fourth number is the 8-bit build.
    static constexpr RtNat32 kLimits[4] = {255, 255, 15, 255};
    RtNat32 numbers[4] = {0, 0, 0, 0};
    RtNat32 count = 0;
    const char *at = text;
    for (;;) {
        // A number must start here.
        if (!isDigit(*at)) {
            diagnosticText(kDiagBadCharacter, text, at);
            return RI_ERR_BAD_ARG;
        }
        RtNat32 value = 0;
        for (; isDigit(*at); ++at) {
            value = value * 10 + (RtNat32)(*at - '0');
            // Stopping at the first excess keeps value at 2559 or less, so a long run of digits
            // cannot overflow.
            if (value > kLimits[count]) break;
        }
        if (value > kLimits[count]) {
            RiDiagnosticBegin(RI_ERR_BAD_ARG, kDiagNumberTooLarge, kModule);
            RiDiagnosticString(text);
            // The position is counted from 1: "6.1.16" reports number 3, whose limit is 15.
            RiDiagnosticInt32((RtInt32)count + 1);
            RiDiagnosticEnd();
            return RI_ERR_BAD_ARG;
        }
        numbers[count++] = value;
        if (*at != '.') break;
        // Checked before the next round, which would otherwise index kLimits and numbers past
        // their end. A dot after fewer numbers goes on to the digit test, so "6." fails there.
        if (count == 4) {
            diagnosticText(kDiagTooManyNumbers, text, at);
            return RI_ERR_BAD_ARG;
        }
        ++at;
    }

    RtNat32 versionKind = RI_VERSION_KIND_RELEASE;
    if (*at) {
        switch (*at) {
        case 'a': versionKind = RI_VERSION_KIND_ALPHA; break;
        case 'b': versionKind = RI_VERSION_KIND_BETA; break;
        case 'd': versionKind = RI_VERSION_KIND_DEVELOPMENT; break;
        case 'r': versionKind = RI_VERSION_KIND_RELEASE; break;
        default: diagnosticText(kDiagBadCharacter, text, at); return RI_ERR_BAD_ARG;
        }
        ++at;
        if (*at) {
            diagnosticText(kDiagAfterKind, text, at);
            return RI_ERR_BAD_ARG;
        }
    }
    *version = RI_VERSION_MAKE(numbers[0], numbers[1], numbers[2], versionKind, numbers[3]);
    return RI_OK;
}

// Unlike RiVersionToString this answers a word for a code or zero and raises no diagnostic. The
// build is spelled out after the kind, so a zero patch can be left out: "QUARN 6.1 (beta, build
// 7)".
const char *RiVersionString(RtVersion v) {
    if (v == 0 || isCode(v)) {
        const RtNat32 code = v & RI_VERSION_CODE_MASK;
        snprintf(gText, sizeof gText, "%s",
                 code == RI_VERSION_INVALID        ? "invalid"
                 : code == RI_VERSION_INCOMPATIBLE ? "incompatible"
                                                   : "unknown");
        return gText;
    }
    int at = snprintf(gText, sizeof gText, "%s %u.%u", kKernelName, major(v), minor(v));
    if (patch(v)) at += snprintf(gText + at, sizeof gText - at, ".%u", patch(v));
    const char *word = "dev";
    switch (kind(v)) {
    case RI_VERSION_KIND_ALPHA: word = "alpha"; break;
    case RI_VERSION_KIND_BETA: word = "beta"; break;
    case RI_VERSION_KIND_RELEASE: word = "release"; break;
    default: break;
    }
    if (build(v) == 0)
        snprintf(gText + at, sizeof gText - at, " (%s)", word);
    else
        snprintf(gText + at, sizeof gText - at, " (%s, build %u)", word, build(v));
    return gText;
}

// Id 0 asks for the common version of the installed modules; a kernel that is not started and an
// unknown id both give RI_VERSION_INVALID.
RtVersion RiModuleGetVersion(RtModuleId id) {
    if (!RiSysKernelStarted()) return RI_VERSION_INVALID;
    if (id == 0) return allModulesVersion();
    const RtSysModule *module = RiSysModuleGet(id);
    if (!module) return RI_VERSION_INVALID;
    return moduleVersion(module);
}

RtStatus RiModuleVersionDiagnostic(RtModuleId id) {
    // Tested here first, because RiModuleGetVersion would answer RI_VERSION_INVALID and the id
    // would be reported as bad.
    if (!RiSysKernelStarted()) return RI_ERR_GATE;
    const RtVersion v = RiModuleGetVersion(id);
    // An ordinary version has no code bits, so the masked value is 0 and falls through to the
    // report below.
    switch (v & RI_VERSION_CODE_MASK) {
    case RI_VERSION_UNKNOWN:
        RiDiagnosticBegin(RI_SEVERITY_WARNING, kDiagVersionUnknown, kModule);
        RiDiagnosticNat32(id);
        RiDiagnosticEnd();
        return RI_SEVERITY_WARNING;
    case RI_VERSION_INVALID:
        RiDiagnosticBegin(RI_ERR_BAD_ARG, kDiagVersionInvalid, kModule);
        RiDiagnosticNat32(id);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    // No diagnostic is added, since allModulesVersion has already named the two modules that
    // disagree.
    case RI_VERSION_INCOMPATIBLE: return RI_SEVERITY_WARNING;
    default: break;
    }
    RiDiagnosticBegin(RI_SEVERITY_INFO, kDiagVersionReport, kModule);
    RiDiagnosticString(id == 0 ? kKernelName : moduleName(RiSysModuleGet(id)));
    RiDiagnosticNat32(v);
    RiDiagnosticEnd();
    return RI_OK;
}

} // extern "C"
