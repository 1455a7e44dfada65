// The system's table of its own functions by number, answered by
// RiCallBackGet for ids 0x10400 to 0x104D8, so that code holding only
// RiCallBackGet can reach the whole system interface. Numbers that name no
// function answer null. 0x10430 is not a function but the value of the
// contexts' thread-specific-data handle.
#include <stdarg.h>
#include <stdio.h>

#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "quarn/ristart.h"
#include "quarn/risysclock.h"
#include "quarn/risysfile.h"
#include "quarn/risyshash.h"
#include "quarn/risysmarshal.h"
#include "quarn/risysprogress.h"
#include "quarn/risysrandom.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "quarn/risystree.h"
#include "quarn/risysversion.h"
#include "sysint.h"
#include "systhread.h"

namespace {

char formatBuffer[1024];

// The kernel's text formatter: prints its printf-style arguments into a
// kernel text buffer (overwritten by the next call) and returns the buffer.
const char *textFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(formatBuffer, sizeof formatBuffer, format ? format : "", args);
    va_end(args);
    return formatBuffer;
}

constexpr RtControlId FIRST = 0x10400u;
constexpr RtControlId LAST = 0x104D8u;
constexpr RtControlId CONTEXT_HANDLE = 0x10430u;

#define F(fn) ((RtFunc)(fn))
const RtFunc functionTable[LAST - FIRST + 1] = {
    /* 0x10400 */ F(RiSystemDumpModuleInfo),
    /* 0x10401 */ nullptr, // (RiByteOrderConvert: not built yet)
    /* 0x10402 */ nullptr, // (RiByteOrderEnquire: not built yet)
    /* 0x10403 */ nullptr, // (RiParamConstraintTypeSetFunc: not built yet)
    /* 0x10404 */ nullptr, // (RiParamConstraintTypeCommit: not built yet)
    /* 0x10405 */ nullptr, // (RiParamConstraintTypeClone: not built yet)
    /* 0x10406 */ nullptr, // (RiParamConstraintTypeCreate: not built yet)
    /* 0x10407 */ nullptr, // (RiParamConstraintModify: not built yet)
    /* 0x10408 */ nullptr, // (RiParamConstraintCheckValue: not built yet)
    /* 0x10409 */ nullptr, // (RiParamConstraintEnquire: not built yet)
    /* 0x1040A */ nullptr, // (RiParamConstraintDestroy: not built yet)
    /* 0x1040B */ nullptr, // (RiParamConstraintCreate: not built yet)
    /* 0x1040C */ nullptr, // (RiParameterClone: not built yet)
    /* 0x1040D */ nullptr, // (RiParameterCreate: not built yet)
    /* 0x1040E */ nullptr, // (RiParameterEnquire: not built yet)
    /* 0x1040F */ nullptr, // (RiParameterDestroy: not built yet)
    /* 0x10410 */ nullptr, // (RiParameterOverride: not built yet)
    /* 0x10411 */ nullptr, // (RiParameterHistoryChangeInVersion: not built yet)
    /* 0x10412 */ nullptr, // (RiParameterHistoryGetLatestDef: not built yet)
    /* 0x10413 */ nullptr, // (RiParameterHistoryGetEarliestDef: not built yet)
    /* 0x10414 */ nullptr, // (RiParameterHistoryGetLatestVersion: not built yet)
    /* 0x10415 */ nullptr, // (RiParameterHistoryGetEarliestVersion: not built yet)
    /* 0x10416 */ nullptr, // (RiParameterHistorySetLatestVersion: not built yet)
    /* 0x10417 */ nullptr, // (RiParameterHistorySetEarliestVersion: not built yet)
    /* 0x10418 */ nullptr, // (RiParameterHistoryGetDefAtVersion: not built yet)
    /* 0x10419 */ nullptr, // (RiParameterHistoryAddVersion: not built yet)
    /* 0x1041A */ nullptr, // (RiHistoryDestroy: not built yet)
    /* 0x1041B */ nullptr, // (RiParameterHistoryCreate: not built yet)
    /* 0x1041C */ nullptr, // (RiHistoryGetElementAtVersion: not built yet)
    /* 0x1041D */ nullptr, // (RiHistoryGetLatestElement: not built yet)
    /* 0x1041E */ nullptr, // (RiHistoryGetEarliestElement: not built yet)
    /* 0x1041F */ nullptr, // (RiHistoryAddList: not built yet)
    /* 0x10420 */ nullptr, // (RiHistoryAddElement: not built yet)
    /* 0x10421 */ nullptr, // (RiHistoryDestroy: not built yet)
    /* 0x10422 */ nullptr, // (RiHistoryCreate: not built yet)
    /* 0x10423 */ nullptr, // (RiCollectionDump: not built yet)
    /* 0x10424 */ nullptr, // (RiCollectionAddList: not built yet)
    /* 0x10425 */ nullptr, // (RiCollectionCreateIndex: not built yet)
    /* 0x10426 */ nullptr, // (RiCollectionCreate: not built yet)
    /* 0x10427 */ nullptr, // (RiCollectionAddElement: not built yet)
    /* 0x10428 */ nullptr, // (RiCollectionGetPosition: not built yet)
    /* 0x10429 */ nullptr, // (RiCollectionRemoveFromIndex: not built yet)
    /* 0x1042A */ nullptr, // (RiCollectionAddToIndex: not built yet)
    /* 0x1042B */ nullptr, // (RiCollectionGetCount: not built yet)
    /* 0x1042C */ nullptr, // (RiCollectionDestroy: not built yet)
    /* 0x1042D */ nullptr, // (RiCollectionRemoveElement: not built yet)
    /* 0x1042E */ nullptr, // (RiCollectionSearchBy: not built yet)
    /* 0x1042F */ nullptr, // (RiCollectionGetElement: not built yet)
    /* 0x10430 */ nullptr, // (the context handle, answered below)
    /* 0x10431 */ F(RiContext),
    /* 0x10432 */ F(RiThreadDebugTSDGet),
    /* 0x10433 */ F(RiThreadDebugTSDSet),
    /* 0x10434 */ F(RiThreadDebugWait),
    /* 0x10435 */ F(RiThreadDebugUnlock),
    /* 0x10436 */ F(RiThreadDebugLock),
    /* 0x10437 */ F(RiThreadUnlockRecursive),
    /* 0x10438 */ F(RiThreadLockRecursive),
    /* 0x10439 */ F(RiThreadLockRecursiveDestroy),
    /* 0x1043A */ F(RiThreadLockRecursiveCreate),
    /* 0x1043B */ F(RiThreadSemaphoreRelease),
    /* 0x1043C */ F(RiThreadSemaphoreClaim),
    /* 0x1043D */ F(RiThreadLockNameSet),
    /* 0x1043E */ F(RiClock),
    /* 0x1043F */ nullptr, // (RiRemoteProcedureCallUnlock: not built yet)
    /* 0x10440 */ nullptr, // (RiRemoteProcedureCallLock: not built yet)
    /* 0x10441 */ F(RiMarshalReset),
    /* 0x10442 */ F(RiMarshalForwards),
    /* 0x10443 */ F(RiTimeDateGetTime),
    /* 0x10444 */ F(RiTimeDateGetDate),
    /* 0x10445 */ F(RiTimeDateSetTime),
    /* 0x10446 */ F(RiTimeDateSetDate),
    /* 0x10447 */ F(RiTimeDateSetDefault),
    /* 0x10448 */ F(RiTimeDateDestroy),
    /* 0x10449 */ F(RiTimeDateCreate),
    /* 0x1044A */ nullptr, // (RiTimeGet: not built yet)
    /* 0x1044B */ nullptr, // (RiTimeSet: not built yet)
    /* 0x1044C */ F(RiHashTableGetNext),
    /* 0x1044D */ F(RiHashTableGetFirst),
    /* 0x1044E */ F(RiHashTableStoreRecord),
    /* 0x1044F */ F(RiHashTableExtractRecord),
    /* 0x10450 */ F(RiHashTableReset),
    /* 0x10451 */ F(RiHashTableDestroy),
    /* 0x10452 */ F(RiHashTableCreate),
    /* 0x10453 */ F(RiBinaryTreeGetLastNode),
    /* 0x10454 */ F(RiBinaryTreeGetNextNode),
    /* 0x10455 */ F(RiBinaryTreeGetFirstNode),
    /* 0x10456 */ F(RiBinaryTreeGetData),
    /* 0x10457 */ F(RiBinaryTreeRemove),
    /* 0x10458 */ F(RiBinaryTreeInsert),
    /* 0x10459 */ F(RiBinaryTreeDestroy),
    /* 0x1045A */ F(RiBinaryTreeCreate),
    /* 0x1045B */ F(RiDataCoerce),
    /* 0x1045C */ F(RiDataIsEquivalent),
    /* 0x1045D */ F(RiDataGetTypeName),
    /* 0x1045E */ F(RiTypeGetDefaultConstraintType),
    /* 0x1045F */ F(RiTypeGetTypeSize),
    /* 0x10460 */ F(RiTypeGetTypeName),
    /* 0x10461 */ F(RiTypeGetRangeBaseType),
    /* 0x10462 */ F(RiTypeGetBaseType),
    /* 0x10463 */ F(RiTypeGetTransferType),
    /* 0x10464 */ F(RiDataToString),
    /* 0x10465 */ F(RiDataCompare),
    /* 0x10466 */ F(RiDataArraySetElement),
    /* 0x10467 */ F(RiDataArrayGetElement),
    /* 0x10468 */ F(RiDataArrayDestroy),
    /* 0x10469 */ F(RiDataArrayCreate),
    /* 0x1046A */ F(RiDataDestroy),
    /* 0x1046B */ F(RiDataCreate),
    /* 0x1046C */ F(RiDiagnosticEnd),
    /* 0x1046D */ F(RiDiagnosticGenericPtr),
    /* 0x1046E */ F(RiDiagnosticString),
    /* 0x1046F */ F(RiDiagnosticDouble),
    /* 0x10470 */ F(RiDiagnosticNat32),
    /* 0x10471 */ F(RiDiagnosticInt32),
    /* 0x10472 */ F(RiDiagnosticBegin),
    /* 0x10473 */ F(RiSqrtFast),
    /* 0x10474 */ F(RiIntPower),
    /* 0x10475 */ F(RiRandomGeneratorDouble),
    /* 0x10476 */ F(RiRandomGeneratorFloat),
    /* 0x10477 */ F(RiRandomGeneratorCopy),
    /* 0x10478 */ F(RiRandomGeneratorDestroy),
    /* 0x10479 */ F(RiRandomGeneratorInitialise),
    /* 0x1047A */ F(RiRandomGeneratorCreate),
    /* 0x1047B */ F(RiSimpleRandomFloat),
    /* 0x1047C */ F(RiSimpleRandomFloatReset),
    /* 0x1047D */ F(RiSimpleRandomFloatTerminate),
    /* 0x1047E */ F(RiSimpleRandomFloatInitialise),
    /* 0x1047F */ F(RiRandomDouble),
    /* 0x10480 */ F(RiRandomFloat),
    /* 0x10481 */ F(RiRandomInt32),
    /* 0x10482 */ F(RiRandomPop),
    /* 0x10483 */ F(RiRandomPush),
    /* 0x10484 */ F(RiRandomInitialise),
    /* 0x10485 */ F(RiFileGetContext),
    /* 0x10486 */ F(RiFileSetContext),
    /* 0x10487 */ F(RiFileOpenExtended),
    /* 0x10488 */ nullptr,
    /* 0x10489 */ F(RiDirectoryCreate),
    /* 0x1048A */ F(RiFileFlush),
    /* 0x1048B */ nullptr,
    /* 0x1048C */ nullptr,
    /* 0x1048D */ F(RiGenericReferenceGeneratorCopy),
    /* 0x1048E */ F(RiGenericGeneratorListCreate),
    /* 0x1048F */ F(RiGenericReferenceGetFreeList),
    /* 0x10490 */ F(RiGenericReferenceGeneratorDeallocate),
    /* 0x10491 */ F(RiGenericReferenceGeneratorAllocate),
    /* 0x10492 */ F(RiGenericReferenceGeneratorDestroy),
    /* 0x10493 */ F(RiGenericReferenceGeneratorDebugCreate),
    /* 0x10494 */ F(RiGenericReferenceGeneratorCreate),
    /* 0x10495 */ F(RiGenericListCreate),
    /* 0x10496 */ F(RiGenericReferenceDebug),
    /* 0x10497 */ F(RiGenericReferenceRemove),
    /* 0x10498 */ F(RiGenericReferenceAppend),
    /* 0x10499 */ F(RiGenericReferenceDestroy),
    /* 0x1049A */ F(RiGenericReferenceCopy),
    /* 0x1049B */ F(RiGenericReferenceCreate),
    /* 0x1049C */ F(RiMemoryDiagnostic),
    /* 0x1049D */ F(RiFreeListChildDestroy),
    /* 0x1049E */ F(RiFreeListChildCreateDebug),
    /* 0x1049F */ F(RiFreeListChildCreate),
    /* 0x104A0 */ F(RiFreeListGarbageCollect),
    /* 0x104A1 */ F(RiFreeListAppend),
    /* 0x104A2 */ F(RiFreeListThreadSafetyGet),
    /* 0x104A3 */ F(RiFreeListThreadSafetySet),
    /* 0x104A4 */ nullptr,
    /* 0x104A5 */ nullptr,
    /* 0x104A6 */ nullptr,
    /* 0x104A7 */ nullptr,
    /* 0x104A8 */ F(RiFreeListCreateVariable),
    /* 0x104A9 */ nullptr,
    /* 0x104AA */ F(RiFreeListCreate),
    /* 0x104AB */ nullptr,
    /* 0x104AC */ F(RiMatrixMultiplyDoubleHPoint),
    /* 0x104AD */ F(RiMatrixCreateMirror),
    /* 0x104AE */ F(RiMatrixCreateShear),
    /* 0x104AF */ F(RiMatrixCreateAxisRotation),
    /* 0x104B0 */ F(RiMatrixCreateTranslation),
    /* 0x104B1 */ F(RiMatrixCreateScale),
    /* 0x104B2 */ F(RiMatrixTranspose),
    /* 0x104B3 */ F(RiMatrixInverse),
    /* 0x104B4 */ F(RiMatrixDeterminant),
    /* 0x104B5 */ F(RiMatrixMultiply),
    /* 0x104B6 */ F(RiMatrixAssign),
    /* 0x104B7 */ F(RiMatrixSetIdentity),
    /* 0x104B8 */ F(RiMatrixSetZero),
    /* 0x104B9 */ F(RiProgressGetProcessString),
    /* 0x104BA */ F(RiProgressControlGet),
    /* 0x104BB */ F(RiProgressControlSet),
    /* 0x104BC */ nullptr,
    /* 0x104BD */ nullptr,
    /* 0x104BE */ F(RiExecuteGet),
    /* 0x104BF */ F(RiControlGet),
    /* 0x104C0 */ F(RiControlSet),
    /* 0x104C1 */ F(RiCallBackGet),
    /* 0x104C2 */ F(RiCallBackSet),
    /* 0x104C3 */ nullptr, // (RiAlignmentGet: not built yet)
    /* 0x104C4 */ nullptr, // (RiAssert: not built yet)
    /* 0x104C5 */ F(textFormat),
    /* 0x104C6 */ F(RiVersionCurrent),
    /* 0x104C7 */ F(RiVersionConvert),
    /* 0x104C8 */ F(RiVersionString),
    /* 0x104C9 */ F(RiStringToVersion),
    /* 0x104CA */ F(RiVersionToString),
    /* 0x104CB */ F(RiModuleString),
    /* 0x104CC */ nullptr,
    /* 0x104CD */ F(RiModuleVersionDiagnostic),
    /* 0x104CE */ F(RiModuleGetVersion),
    /* 0x104CF */ nullptr,
    /* 0x104D0 */ F(RiModuleIsInitialised),
    /* 0x104D1 */ F(RiInstallModule),
    /* 0x104D2 */ F(RiSystemUpdate),
    /* 0x104D3 */ F(RiSystemGarbageCollect),
    /* 0x104D4 */ F(RiSystemPurge),
    /* 0x104D5 */ F(RiSystemTerminate),
    /* 0x104D6 */ F(RiSystemStart),
    /* 0x104D7 */ F(RiSystemInitialise),
    /* 0x104D8 */ nullptr, // (RiParameterSetArg: not built yet)
};
#undef F

} // namespace

extern "C" RtFunc RiSysFunctionTableGet(RtControlId id) {
    if (id < FIRST || id > LAST) return nullptr;
    if (id == CONTEXT_HANDLE) return (RtFunc)(void *)RiSysContextDataHandle();
    return functionTable[id - FIRST];
}
