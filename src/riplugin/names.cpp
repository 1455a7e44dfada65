// names.cpp - the plug-in module's names for bytecode programs: one stub
// per public function, registered once from the module's update handler
// with "RiEntryPlugIn" as the probe.
#include "quarn/riplugin.h"
#include "riplugin/plugint.h"
#include "risystem/vmstub.h"

namespace {

const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryPlugIn),
    VMSTUB_BIND(RiSMAEnabledLevel),
    VMSTUB_BIND(RiPlugInClassEnable),
    VMSTUB_BIND(RiPlugInCreate),
    VMSTUB_BIND(RiPlugInDestroy),
    VMSTUB_BIND(RiPlugInGetArg),
    VMSTUB_BIND(RiPlugInHandlerCreate),
    VMSTUB_BIND(RiPlugInHandlerDestroy),
    VMSTUB_BIND(RiPlugInHandlerGet),
    VMSTUB_BIND(RiPlugInHandlerGetArg),
    VMSTUB_BIND(RiPlugInHandlerSet),
    VMSTUB_BIND(RiPlugInHandlerSetArg),
    VMSTUB_BIND(RiPlugInInitialise),
    VMSTUB_BIND(RiPlugInReferenceAppend),
    VMSTUB_BIND(RiPlugInReferenceCreate),
    VMSTUB_BIND(RiPlugInReferenceDestroy),
    VMSTUB_BIND(RiPlugInReferenceRemove),
    VMSTUB_BIND(RiPlugInSetArg),
    VMSTUB_BIND(RiPlugInTerminate),
    VMSTUB_BIND(RiPlugInsFind),
    VMSTUB_BIND(RiPlugInsLoad),
    VMSTUB_BIND(RiPlugInsValidate),
    VMSTUB_BIND(RiRunTimeInterpCallFunction),
};

} // namespace

RtStatus plugRegisterNames() { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

