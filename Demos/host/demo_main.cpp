// The demo host: drives the library the way a CAD host does, as far as the
// library goes today. It starts the kernel with its kit folder, shows the
// modules and their report, uses the kernel's services the way other modules
// do (values, free lists, matrices, random numbers, versions), provokes a few
// diagnostics, and stops the kernel cleanly.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/rismaio.h"
#include "quarn/ristart.h"
#include "quarn/risysparam.h"
#include "quarn/risysrandom.h"
#include "quarn/risystem.h"
#include "quarn/risysversion.h"
#include "smaxml.h"

namespace {

int failures = 0;

// The host's diagnostics: every kernel diagnostic is printed as the kernel's
// own formatter renders it (through the kit's message file).
void hostDiagnostics(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount, const RtData *args) {
    char line[512];
    RiDiagnosticFormat(line, sizeof line, status, number, module, argCount, args);
    printf("  diagnostic | %s", line);
    size_t n = strlen(line);
    if (n == 0 || line[n - 1] != '\n') printf("\n");
}

void check(const char *what, bool ok) {
    printf("%-58s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) failures++;
}

// The archive tag of a parameter definition.
constexpr RtNat32 ARCHIVE_PARAMETER = 0x10001u;

// Writes the definition as an archive in memory (binary or text form) and
// answers its bytes.
std::vector<unsigned char> archiveBytes(RtParameter *definition, RtInt32 text, RtStatus *status) {
    RcDataSource *sink = RiSMAMemorySourceCreate(text);
    RtArchivePair pair{(RtInt32)ARCHIVE_PARAMETER, definition};
    *status = RiSMASourceWrite(sink, &pair);
    void *data = nullptr;
    RtNat32 count = RiSMAMemorySourceGetData(sink, &data);
    std::vector<unsigned char> bytes((unsigned char *)data, (unsigned char *)data + count);
    RiSMASourceRelease(sink);
    return bytes;
}

// Reads a definition back from archive bytes; null on failure.
RtParameter *definitionFrom(const std::vector<unsigned char> &bytes, RtInt32 text) {
    RcDataSource *source = RiSMAMemorySourceCreate(text);
    void *copy = RiAllocate(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    RiSMAMemorySourceSetData(source, copy, (RtNat32)bytes.size());
    RtArchivePair pair{-1, nullptr};
    RtStatus status = RiSMASourceRead(source, &pair);
    RiSMASourceRelease(source);
    if (status != 0 || pair.type != (RtInt32)ARCHIVE_PARAMETER) return nullptr;
    return (RtParameter *)pair.value;
}

} // namespace

int main() {
    printf("== Starting the kernel\n");
    RtStatus status = RiKernelStartModules(hostDiagnostics, nullptr);
    status |= RiKernelStartSessionManager(2);
    check("kernel start", status == 0);

    printf("\n== Installed modules\n");
    RiSystemDumpModuleInfo(stdout);

    printf("\n== Module report\n");
    check("module report", RiExecute(RI_EXECUTE_MODULE_REPORT) == 0);
    check("module versions agree", RiModuleVersionDiagnostic(0) == 0);

    printf("\n== Kernel services\n");
    RtData *value = RiDataCreate();
    value->type = RI_TYPE_COLOUR;
    value->u.dv[0] = 1.0;
    value->u.dv[1] = 0.5;
    value->u.dv[2] = 0.25;
    const char *text = nullptr;
    RiDataToString(value, &text);
    printf("a colour value reads %s\n", text);
    RiDataDestroy(value);

    RtFreeList *list = RiFreeListCreate(RI_ID(1000, 1), 48);
    void *items[200];
    for (auto &item : items) item = RiFreeListAllocate(list);
    bool allocated = true;
    for (auto &item : items) allocated = allocated && item;
    for (auto &item : items) RiFreeListDeallocate(list, item);
    check("200 free-list items of 48 bytes", allocated);
    RiFreeListDestroy(list);

    RtMatrix rotation, inverse, product;
    RtPoint centre = {0, 0, 0};
    RtVector axis = {0, 0, 1};
    RiMatrixCreateAxisRotation(rotation, inverse, centre, axis, M_PI / 2);
    RiMatrixMultiply(product, rotation, inverse);
    RtHPoint x = {1, 0, 0, 1}, y;
    RiMatrixMultiplyDoubleHPoint(y, x, rotation);
    printf("x axis turned a quarter about z: [%.3f, %.3f, %.3f]\n", y[0], y[1], y[2]);
    check("rotation times its inverse is the identity", fabs(product[0][0] - 1) < 1e-12 && fabs(product[0][1]) < 1e-12);

    RiRandomInitialise(1);
    printf("random numbers from seed 1: %d %d %d\n", RiRandomInt32(), RiRandomInt32(), RiRandomInt32());

    // Both version texts live in one kernel buffer: print each before the next.
    const char *version = nullptr;
    RiVersionToString(RiVersionCurrent(), &version);
    printf("kernel version %s", version);
    printf(", modules at %s\n", RiVersionString(RI_KERNEL_VERSION));

    printf("\n== Persistence: a parameter definition through both archive forms\n");
    SmaXmlInstall(); // the text form is read through the project's XML parser
    RtData roughness;
    memset(&roughness, 0, sizeof roughness);
    roughness.type = RI_TYPE_DOUBLE;
    roughness.u.d = 0.35;
    RtParameter *definition = nullptr;
    RiParameterCreate(1, RI_TYPE_DOUBLE, 0x21, "roughness", &roughness, 0x07040100u, 7, &definition);
    for (RtInt32 text = 0; text <= 1; text++) {
        RtStatus written;
        std::vector<unsigned char> bytes = archiveBytes(definition, text, &written);
        RtParameter *back = definitionFrom(bytes, text);
        std::string head(bytes.begin(), bytes.begin() + (bytes.size() < 5 ? bytes.size() : 5));
        printf("%s form: %zu bytes beginning \"%s\"\n", text ? "text" : "binary", bytes.size(), head.c_str());
        bool same = back && back->name && strcmp(back->name, "roughness") == 0 && back->defaultValue &&
                    back->defaultValue->u.d == 0.35;
        check(text ? "the definition comes back from the text form" : "the definition comes back from the binary form",
              written == 0 && same);
        if (back) RiParameterDestroy(back, 0);
    }
    RiParameterDestroy(definition, 0);
    SmaXmlUninstall();

    printf("\n== Bad input is refused with a diagnostic\n");
    RtData wrong;
    memset(&wrong, 0, sizeof wrong);
    wrong.type = RI_TYPE_INT32;
    check("a control set with the wrong type", RiControlSet(RI_CONTROL_SEVERITY_MASK, &wrong) == RI_ERR_BAD_ARG);
    check("a module that is not installed", RiModuleIsInitialised(99, 1) == RI_NOT_STARTED);
    RtVersion parsed = 0;
    check("a version text with a bad character", RiStringToVersion("7..4", &parsed) == RI_ERR_BAD_ARG);
    std::vector<unsigned char> garbage = {'R', 'i', 'S', 'M', 'A', 0xFF, 0xFF, 0xFF, 0xFF, 0, 1};
    check("a corrupt archive", definitionFrom(garbage, 0) == nullptr);

    printf("\n== Stopping the kernel\n");
    check("kernel stop", RiKernelTerminate() == 0);
    printf("\n%s\n", failures ? "demo FAILED" : "demo finished");
    return failures ? 1 : 0;
}
