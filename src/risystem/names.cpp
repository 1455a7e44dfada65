// names.cpp - the system module's public functions by name in the bytecode
// machine's native registry ("RiAlignmentGet" first: it is the probe that keeps
// the list from being registered twice).
#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/risysclock.h"
#include "quarn/risysfile.h"
#include "quarn/risyshash.h"
#include "quarn/risysjournal.h"
#include "quarn/risysmarshal.h"
#include "quarn/risysparam.h"
#include "quarn/risysprogress.h"
#include "quarn/risysrandom.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "quarn/risystime.h"
#include "quarn/risystree.h"
#include "quarn/risysversion.h"
#include "risystem/vmstub.h"

namespace {


// Lists public functions of the system module in one constant table and hands that table to the
// native registry. Each entry is made at its place in the list by a binding macro, for which B is
// a short form that is dropped again right after the table. A compile-time check then pins the
// number of entries, and RiSystemVMRegister passes the table and its length to
// vmstub::registerNames. The table is private to this source, so that function is the way in from
// outside. No state here changes: the table is constant, and the registry's status goes straight
// back to the caller.
#define B(f) VMSTUB_BIND(f)
// Entries run in plain byte order, where capitals sort before small letters: RiJournalPropValues
// stands before RiJournalPropertyData, and the RiParamConstraint names before RiParameterClone.
// Keeping that order makes a missing or doubled name easy to spot, but the first entry must stay
// first whatever is added. RiByteOrderConvert is the one entry that does not go through B: it uses
// the counted form of the macro with the extra argument 2, which has to stay with it when the list
// is edited. The table has static storage, so its address stays valid for as long as the program
// runs.
const vmstub::Binding NAMES[] = {
    B(RiAlignmentGet), B(RiAssert), B(RiBinaryTreeCreate), B(RiBinaryTreeDestroy), B(RiBinaryTreeGetData),
    B(RiBinaryTreeGetFirstNode), B(RiBinaryTreeGetLastNode), B(RiBinaryTreeGetNextNode), B(RiBinaryTreeInsert),
    B(RiBinaryTreeRemove), VMSTUB_BIND_COUNTED(RiByteOrderConvert, 2), B(RiByteOrderEnquire), B(RiCallBackGet), B(RiCallBackSet),
    B(RiClock), B(RiCollectionAddElement), B(RiCollectionAddList), B(RiCollectionAddToIndex),
    B(RiCollectionCreate), B(RiCollectionCreateIndex), B(RiCollectionDestroy), B(RiCollectionDump),
    B(RiCollectionGetCount), B(RiCollectionGetElement), B(RiCollectionGetPosition), B(RiCollectionRemoveElement),
    B(RiCollectionRemoveFromIndex), B(RiCollectionSearchBy), B(RiContext), B(RiContextCopy), B(RiContextDestroy),
    B(RiContextRegister), B(RiContextUnregister), B(RiControlGet), B(RiControlSet), B(RiDataArrayCreate),
    B(RiDataArrayDestroy), B(RiDataArrayGetElement), B(RiDataArraySetElement), B(RiDataCoerce), B(RiDataCompare),
    B(RiDataCreate), B(RiDataDestroy), B(RiDataGetTypeName), B(RiDataIsEquivalent), B(RiDataToString),
    B(RiDiagnosticBegin), B(RiDiagnosticDouble), B(RiDiagnosticEnd), B(RiDiagnosticGenericPtr),
    B(RiDiagnosticInt32), B(RiDiagnosticNat32), B(RiDiagnosticString), B(RiDirectoryCreate), B(RiExecute),
    B(RiExecuteGet), B(RiFileClose), B(RiFileFlush), B(RiFileGetContext), B(RiFileOpen), B(RiFileOpenExtended),
    B(RiFileSearch), B(RiFileSetContext), B(RiFreeListAllocate), B(RiFreeListAppend), B(RiFreeListChildCreate),
    B(RiFreeListChildCreateDebug), B(RiFreeListChildDestroy), B(RiFreeListCreate), B(RiFreeListCreateDebug),
    B(RiFreeListCreateVariable), B(RiFreeListCreateVariableDebug), B(RiFreeListDeallocate), B(RiFreeListDestroy),
    B(RiFreeListGarbageCollect), B(RiFreeListPurge), B(RiFreeListThreadSafetyGet), B(RiFreeListThreadSafetySet),
    B(RiGenericGeneratorListCreate), B(RiGenericListCreate), B(RiGenericReferenceAppend),
    B(RiGenericReferenceCopy), B(RiGenericReferenceCreate), B(RiGenericReferenceDebug),
    B(RiGenericReferenceDestroy), B(RiGenericReferenceGeneratorAllocate), B(RiGenericReferenceGeneratorCopy),
    B(RiGenericReferenceGeneratorCreate), B(RiGenericReferenceGeneratorDeallocate),
    B(RiGenericReferenceGeneratorDebugCreate), B(RiGenericReferenceGeneratorDestroy),
    B(RiGenericReferenceGetFreeList), B(RiGenericReferenceRemove), B(RiHashTableCreate), B(RiHashTableDestroy),
    B(RiHashTableExtractRecord), B(RiHashTableGetFirst), B(RiHashTableGetNext), B(RiHashTableReset),
    B(RiHashTableStoreRecord), B(RiHistoryAddElement), B(RiHistoryAddList), B(RiHistoryCreate),
    B(RiHistoryDestroy), B(RiHistoryGetEarliestElement), B(RiHistoryGetElementAtVersion),
    B(RiHistoryGetLatestElement), B(RiInstallModule), B(RiIntPower), B(RiJournalAddress),
    B(RiJournalAddressOfGenericPtr), B(RiJournalBeforeFunction), B(RiJournalBitfield), B(RiJournalBitfieldArray),
    B(RiJournalBitfieldPtr), B(RiJournalBoolean), B(RiJournalBooleanPtr), B(RiJournalBounds), B(RiJournalColour),
    B(RiJournalDataPtr), B(RiJournalDataPtrForOutput), B(RiJournalDouble), B(RiJournalDoubleArray),
    B(RiJournalDoubleArrayPtr), B(RiJournalDoubleHPoint), B(RiJournalDoublePoint), B(RiJournalDoublePtr),
    B(RiJournalDoubleVector), B(RiJournalEnd), B(RiJournalEnum), B(RiJournalEnumPtr), B(RiJournalFloat),
    B(RiJournalFloatArray), B(RiJournalFloatPtr), B(RiJournalFuncPtr), B(RiJournalFunction),
    B(RiJournalGenericPtr), B(RiJournalGenericPtrArray), B(RiJournalHPoint), B(RiJournalInt16),
    B(RiJournalInt16Array), B(RiJournalInt16Ptr), B(RiJournalInt32), B(RiJournalInt32Array), B(RiJournalInt32Ptr),
    B(RiJournalIntAddr), B(RiJournalLock), B(RiJournalLockNewStyle), B(RiJournalMatrix), B(RiJournalMatrixPtr),
    B(RiJournalNat16), B(RiJournalNat16Array), B(RiJournalNat16Ptr), B(RiJournalNat32), B(RiJournalNat32Array),
    B(RiJournalNat32Ptr), B(RiJournalNat8), B(RiJournalNat8Array), B(RiJournalNat8Ptr), B(RiJournalPoint),
    B(RiJournalPropValues), B(RiJournalPropValuesArray), B(RiJournalPropertyData), B(RiJournalShader),
    B(RiJournalStatus), B(RiJournalString), B(RiJournalStringPtr), B(RiJournalText), B(RiJournalUnlock),
    B(RiJournalVariableDeclaration), B(RiJournalVector), B(RiMarshalForwards), B(RiMarshalReset),
    B(RiMatrixAssign), B(RiMatrixCreateAxisRotation), B(RiMatrixCreateMirror), B(RiMatrixCreateScale),
    B(RiMatrixCreateShear), B(RiMatrixCreateTranslation), B(RiMatrixDeterminant), B(RiMatrixInverse),
    B(RiMatrixMultiply), B(RiMatrixMultiplyDoubleHPoint), B(RiMatrixSetIdentity), B(RiMatrixSetZero),
    B(RiMatrixTranspose), B(RiMemoryDiagnostic), B(RiModuleGetVersion), B(RiModuleIsInitialised),
    B(RiModuleString), B(RiModuleVersionDiagnostic), B(RiParamConstraintCheckValue), B(RiParamConstraintCreate),
    B(RiParamConstraintDestroy), B(RiParamConstraintEnquire), B(RiParamConstraintModify),
    B(RiParamConstraintTypeClone), B(RiParamConstraintTypeCommit), B(RiParamConstraintTypeCreate),
    B(RiParamConstraintTypeSetFunc), B(RiParameterClone), B(RiParameterCreate), B(RiParameterDestroy),
    B(RiParameterEnquire), B(RiParameterGetArg), B(RiParameterHistoryAddVersion),
    B(RiParameterHistoryChangeInVersion), B(RiParameterHistoryCreate), B(RiParameterHistoryDestroy),
    B(RiParameterHistoryGetDefAtVersion), B(RiParameterHistoryGetEarliestDef),
    B(RiParameterHistoryGetEarliestVersion), B(RiParameterHistoryGetLatestDef),
    B(RiParameterHistoryGetLatestVersion), B(RiParameterHistorySetEarliestVersion),
    B(RiParameterHistorySetLatestVersion), B(RiParameterOverride), B(RiParameterSetArg), B(RiProgress),
    B(RiProgressControlGet), B(RiProgressControlSet), B(RiProgressGetProcessString), B(RiRandomDouble),
    B(RiRandomFloat), B(RiRandomGeneratorCopy), B(RiRandomGeneratorCreate), B(RiRandomGeneratorDestroy),
    B(RiRandomGeneratorDouble), B(RiRandomGeneratorFloat), B(RiRandomGeneratorInitialise), B(RiRandomInitialise),
    B(RiRandomInt32), B(RiRandomPop), B(RiRandomPush), B(RiRemoteProcedureCallLock),
    B(RiRemoteProcedureCallUnlock), B(RiSimpleRandomFloat), B(RiSimpleRandomFloatInitialise),
    B(RiSimpleRandomFloatReset), B(RiSimpleRandomFloatTerminate), B(RiSqrtFast), B(RiStringToVersion),
    B(RiSystemDumpModuleInfo), B(RiSystemGarbageCollect), B(RiSystemInitialise), B(RiSystemPurge),
    B(RiSystemStart), B(RiSystemTerminate), B(RiSystemUpdate), B(RiThreadBegin), B(RiThreadCreate),
    B(RiThreadDebugLock), B(RiThreadDebugTSDGet), B(RiThreadDebugTSDSet), B(RiThreadDebugUnlock),
    B(RiThreadDebugWait), B(RiThreadEnd), B(RiThreadExit), B(RiThreadJoin), B(RiThreadLockCreate),
    B(RiThreadLockDestroy), B(RiThreadLockNameSet), B(RiThreadLockRecursive), B(RiThreadLockRecursiveCreate),
    B(RiThreadLockRecursiveDestroy), B(RiThreadMain), B(RiThreadProcessors), B(RiThreadSelf),
    B(RiThreadSemaphoreClaim), B(RiThreadSemaphoreCreate), B(RiThreadSemaphoreDestroy),
    B(RiThreadSemaphoreRelease), B(RiThreadSignal), B(RiThreadSignalCreate), B(RiThreadSignalDestroy),
    B(RiThreadSpecificDataCreate), B(RiThreadSpecificDataDestroy), B(RiThreadUnlockRecursive),
    B(RiTimeConvertDate), B(RiTimeDateCopy), B(RiTimeDateCreate), B(RiTimeDateDestroy), B(RiTimeDateGetDate),
    B(RiTimeDateGetTime), B(RiTimeDateSetDate), B(RiTimeDateSetDefault), B(RiTimeDateSetTime), B(RiTimeGet),
    B(RiTimeGetString), B(RiTimeSet), B(RiTypeGetBaseType), B(RiTypeGetDefaultConstraintType),
    B(RiTypeGetRangeBaseType), B(RiTypeGetTransferType), B(RiTypeGetTypeName), B(RiTypeGetTypeSize),
    B(RiVersionConvert), B(RiVersionCurrent), B(RiVersionString), B(RiVersionToString),
};
#undef B
// The division is the table's size in bytes by the size of one entry, worked out at compile time.
// Adding one function gives 301 and stops the build until the number and its message are changed
// along with the list, so an entry cannot slip in or fall out unnoticed. The check sees the count
// alone: a name entered twice while another is lost still gives 300, so compare the names
// themselves after a larger edit.
static_assert(sizeof NAMES / sizeof NAMES[0] == 300, "300 names are bound");

} // namespace

// Works the length out from the table again instead of repeating 300, so the call follows the list
// by itself. This holds because NAMES is a true array here; through a pointer the same division
// would give a wrong count. The function adds no check of its own: a second call passes the same
// table again, and telling that the names are already there rests with the registry and the probe
// name at the head of the list. It has C linkage, so its symbol carries no C++ name mangling.
extern "C" RtStatus RiSystemVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
