// The public functions of the entity tree: each enters the API gate with its
// id, checks its arguments and runs its body; a refused entry returns the
// function's refusal value. They are also handed out as callbacks of the
// session manager.

#include "risesman/tree/smcopy.h"
#include "risesman/core/smint.h"

extern "C" {

// Forms the public entry to the entity tree: each call holds an SmGate made with its own id, turns
// away missing arguments and leaves the work to a body function. A refusal takes the form the
// return type allows, such as null for a pointer, SM_REFUSED for a status or -1 for a count. The
// same functions are registered under a second series of ids, together with the copy functions.
RtEntity *RiEntityCreate(RtConstGString name, RtEntityClass *entityClass, void *instance) {
    SmGate gate(0x170201u);
    if (!gate || !entityClass) return nullptr;
    return RiEntityCreateBody(name, entityClass, instance);
}

RtEntityClass *RiEntityClassCreate(RtConstGString name) {
    SmGate gate(0x170701u);
    // A class needs a name that is not empty, whereas RiEntityCreate passes its name on unchecked.
    if (!gate || !name || RiGStringCurrent()->isEmpty(name)) return nullptr;
    return RiEntityClassCreateBody(name, 0);
}

RtStatus RiEntityClassDestroy(RtEntityClass *entityClass) {
    SmGate gate(0x170702u);
    if (!gate) return SM_REFUSED;
    // A null argument has a different code from a closed gate, so the caller can tell the two
    // apart.
    if (!entityClass) return RI_ERR_BAD_ARG;
    return RiEntityClassDestroyBody(entityClass);
}

RtStatus RiEntityClassSetCallBack(RtEntityClass *entityClass, RtInt32 slot, RtFunc function) {
    SmGate gate(0x170706u);
    if (!gate) return SM_REFUSED;
    if (!entityClass) return RI_ERR_BAD_ARG;
    return RiEntityClassSetCallBackBody(entityClass, slot, function);
}

RtStatus RiEntityClassSetAttribute(RtEntityClass *entityClass, RtInt32 attribute, const RtData *value) {
    SmGate gate(0x170703u);
    if (!gate) return SM_REFUSED;
    if (!entityClass) return RI_ERR_BAD_ARG;
    return RiEntityClassSetAttributeBody(entityClass, attribute, value);
}

RtStatus RiEntityClassGetAttribute(RtEntityClass *entityClass, RtInt32 attribute, RtData *value) {
    SmGate gate(0x170704u);
    if (!gate) return SM_REFUSED;
    if (!entityClass) return RI_ERR_BAD_ARG;
    return RiEntityClassGetAttributeBody(entityClass, attribute, value);
}

RtNat32 RiEntityClassGetType(RtEntityClass *entityClass) {
    SmGate gate(0x170705u);
    if (!gate) return SM_REFUSED;
    if (!entityClass) return RI_ERR_BAD_ARG;
    return RiEntityClassGetTypeBody(entityClass);
}

RtEntityRef *RiEntityRefPrepend(RtEntityRef *list, RtEntity *entity) {
    SmGate gate(0x170605u);
    // On this return the list is untouched and still the caller's, so storing the result straight
    // over the only pointer to it would lose the list.
    if (!gate || !entity) return nullptr;
    return RiEntityRefPrependBody(list, entity);
}

RtStatus RiEntityRefDestroy(RtEntityRef *list) {
    SmGate gate(0x170606u);
    if (!gate) return SM_REFUSED;
    if (!list) return RI_ERR_BAD_ARG;
    return RiEntityRefDestroyBody(list);
}

RtStatus RiEntitySetEntity(RtEntity *parent, RtEntity *entity, RtEntity *sibling, RtNat32 flags) {
    SmGate gate(0x17020Au);
    if (!gate) return SM_REFUSED;
    if (!entity) return RI_ERR_BAD_ARG;
    // The body takes the entity first and the parent second, the reverse of the order here.
    return RiEntitySetEntityBody(entity, parent, sibling, flags);
}

RtInt32 RiEntityGetChildren(RtEntity *entity, RtEntityMask mask, RtNat32 flags, RtEntityRef **list) {
    SmGate gate(0x17020Cu);
    // Cleared before the gate is tested, so that the caller finds null and no old pointer when the
    // answer is -1.
    if (list) *list = nullptr;
    if (!gate || !entity) return -1;
    // The list was just set to null and there is nothing to append to, so the append flag is
    // removed; the other flags pass unchanged.
    return RiEntityGetChildrenBody(entity, mask, flags & ~(RtNat32)RI_CHILDREN_APPEND, list);
}

RtInt32 RiEntityIsLeaf(RtEntity *entity) {
    SmGate gate(0x170207u);
    // A refusal counts as a leaf, so a caller walking down the tree stops here.
    if (!gate || !entity) return 1;
    return RiEntityIsLeafBody(entity);
}

RtInt32 RiEntityIsType(RtEntity *entity, RtNat32 type) {
    SmGate gate(0x170208u);
    if (!gate) return 0;
    // Type 0 matches everything, even a null entity, so this test must stay ahead of the null
    // check.
    if (type == 0) return 1;
    if (!entity) return 0;
    return RiEntityIsTypeBody(entity, type);
}

RtNat32 RiEntityGetType(RtEntity *entity, RtNat32 *referenceType) {
    SmGate gate(0x170209u);
    if (!gate || !entity) {
        // Both results become 0 on refusal, so the caller does not read an old reference type.
        if (referenceType) *referenceType = 0;
        return 0;
    }
    return RiEntityGetTypeBody(entity, referenceType);
}

// These ids are not the gate ids: RiEntityCreate enters the gate with 0x170201 but is registered
// as 0x17042E.
RtStatus smTreeRegisterPublicFunctions(void) {
    static const struct {
        RtControlId id;
        RtFunc function;
    } table[] = {
        {0x170411u, (RtFunc)RiEntityClassGetType},   {0x170412u, (RtFunc)RiEntityClassGetAttribute},
        {0x170413u, (RtFunc)RiEntityClassSetAttribute}, {0x170414u, (RtFunc)RiEntityClassSetCallBack},
        {0x170415u, (RtFunc)RiEntityClassDestroy},   {0x170416u, (RtFunc)RiEntityClassCreate},
        {0x17041Fu, (RtFunc)RiEntityGetChildren},    {0x170421u, (RtFunc)RiEntitySetEntity},
        {0x170422u, (RtFunc)RiEntityGetType},        {0x170423u, (RtFunc)RiEntityIsType},
        {0x170424u, (RtFunc)RiEntityIsLeaf},         {0x17042Eu, (RtFunc)RiEntityCreate},
        {0x170432u, (RtFunc)RiEntityRefDestroy},     {0x170433u, (RtFunc)RiEntityRefPrepend},
    };
    RtStatus status = RI_OK;
    // Combining with OR lets the remaining registrations run after a failure and still keeps its
    // bits. The result may mix several codes, so it shows that something failed but not which one.
    for (const auto &f : table) status |= smRegisterPublicFunction(f.id, f.function);
    status |= smCopyRegisterPublicFunctions();
    return status;
}

} // extern "C"
