// The application layer's handle on one kernel entity: its name, its flag
// word and typed access to its variables.
#include "quarnfw/rcexentity.h"

namespace {

constexpr RtNat32 VARIABLE_NAME = 0x8001u;
constexpr RtNat32 VARIABLE_FLAGS = 0x8009u;

RtStatus setTyped(RtEntity *entity, uint32_t id, RtData &value) { return RiEntitySetVariable(entity, id, &value); }

// Reads the variable; the caller stores the value only on success.
RtStatus getTyped(RtEntity *entity, uint32_t id, RtData *value) { return RiEntityGetVariable(entity, id, value); }

// The word travels in n32 whatever the type tag says. Signed values are cast on the way in and
// back again in getWord, so -1 is sent as 0xFFFFFFFF and read as -1.
RtStatus setWord(RtEntity *entity, uint32_t id, RtType type, RtNat32 word) {
    RtData value{};
    value.type = type;
    value.u.n32 = word;
    return setTyped(entity, id, value);
}

RtStatus setPointer(RtEntity *entity, uint32_t id, RtType type, void *pointer) {
    RtData value{};
    value.type = type;
    value.u.ptr = pointer;
    return setTyped(entity, id, value);
}

// Any status other than 0 leaves the caller's variable untouched, and a null out still yields the
// status. The type tag that comes back is not compared with the one expected.
template <typename T> RtStatus getWord(RtEntity *entity, uint32_t id, T *out) {
    RtData value{};
    const RtStatus status = getTyped(entity, id, &value);
    if (status == 0 && out) *out = (T)value.u.n32;
    return status;
}

template <typename T> RtStatus getPointer(RtEntity *entity, uint32_t id, T *out) {
    RtData value{};
    const RtStatus status = getTyped(entity, id, &value);
    if (status == 0 && out) *out = (T)value.u.ptr;
    return status;
}

} // namespace

// The qualified name fixes the call to this class's SetEntity; during construction an override in
// a derived class could not run anyway.
RcExEntity::RcExEntity(RtEntity *entity) { RcExEntity::SetEntity(entity); }

RcExEntity::~RcExEntity() = default;

RtStatus RcExEntity::SetEntity(RtEntity *entity) {
    m_entity = entity;
    return 0;
}

// A null entity, a failed read and a null string all give the same empty name, so the caller
// cannot tell them apart.
RcString RcExEntity::GetName() const {
    RcString name;
    if (!m_entity) return name;
    RtData value{};
    if (RiEntityGetVariable(m_entity, VARIABLE_NAME, &value) == 0 && value.u.str) {
        // The text has to be read before RiGStringDestroy releases it.
        name = RcString(value.u.str);
        RiGStringDestroy(value.u.str);
    }
    return name;
}

uint32_t RcExEntity::GetEntityFlags() const {
    // Stays 0 when the read fails, which looks the same as an entity with no flags set.
    uint32_t flags = 0;
    GetVarBitfield(VARIABLE_FLAGS, &flags);
    return flags;
}

// Passes the word on as given, without reading the present flags and merging them first.
RtStatus RcExEntity::SetEntityFlags(uint32_t flags) { return SetVarBitfield(VARIABLE_FLAGS, flags); }

// The typed setters and getters can be const because they change the kernel's entity and not this
// handle. Unlike GetName they pass m_entity on without a null test, so an entity should be set
// before they are used.
RtStatus RcExEntity::SetVarInt32(uint32_t id, int32_t value) const {
    return setWord(m_entity, id, RI_TYPE_INT32, (RtNat32)value);
}
RtStatus RcExEntity::GetVarInt32(uint32_t id, int32_t *value) const { return getWord(m_entity, id, value); }

RtStatus RcExEntity::SetVarNat32(uint32_t id, uint32_t value) const {
    return setWord(m_entity, id, RI_TYPE_NAT32, value);
}
RtStatus RcExEntity::GetVarNat32(uint32_t id, uint32_t *value) const { return getWord(m_entity, id, value); }

RtStatus RcExEntity::SetVarDouble(uint32_t id, double value) const {
    // A double has its own union member, so the n32 helpers cannot carry it.
    RtData data{};
    data.type = RI_TYPE_DOUBLE;
    data.u.d = value;
    return setTyped(m_entity, id, data);
}
RtStatus RcExEntity::GetVarDouble(uint32_t id, double *value) const {
    RtData data{};
    const RtStatus status = getTyped(m_entity, id, &data);
    if (status == 0 && value) *value = data.u.d;
    return status;
}

RtStatus RcExEntity::SetVarEnum(uint32_t id, int32_t value) const {
    return setWord(m_entity, id, RI_TYPE_ENUM, (RtNat32)value);
}
RtStatus RcExEntity::GetVarEnum(uint32_t id, int32_t *value) const { return getWord(m_entity, id, value); }

RtStatus RcExEntity::SetVarString(uint32_t id, const char *value) const {
    // The const is cast away only to fit setPointer's void pointer.
    return setPointer(m_entity, id, RI_TYPE_STRING, const_cast<char *>(value));
}
// Hands the pointer on without the RiGStringDestroy call that GetName makes, so releasing the
// string is left to the caller.
RtStatus RcExEntity::GetVarString(uint32_t id, char **value) const { return getPointer(m_entity, id, value); }

RtStatus RcExEntity::SetVarGenericPtr(uint32_t id, void *value) const {
    return setPointer(m_entity, id, RI_TYPE_GENERICPTR, value);
}
RtStatus RcExEntity::GetVarGenericPtr(uint32_t id, void **value) const { return getPointer(m_entity, id, value); }

RtStatus RcExEntity::SetVarEntity(uint32_t id, RtEntity *value) const {
    // Uses the same type tag as SetVarGenericPtr, so the two send identical requests for the same
    // pointer.
    return setPointer(m_entity, id, RI_TYPE_GENERICPTR, value);
}
RtStatus RcExEntity::GetVarEntity(uint32_t id, RtEntity **value) const { return getPointer(m_entity, id, value); }

RtStatus RcExEntity::SetVarFunc(uint32_t id, RtFunc value) const {
    RtData data{};
    data.type = RI_TYPE_FUNC;
    // Function pointers go through their own member because C++ does not guarantee that they
    // convert to void pointers.
    data.u.func = value;
    return setTyped(m_entity, id, data);
}
RtStatus RcExEntity::GetVarFunc(uint32_t id, RtFunc *value) const {
    RtData data{};
    const RtStatus status = getTyped(m_entity, id, &data);
    if (status == 0 && value) *value = data.u.func;
    return status;
}

RtStatus RcExEntity::SetVarBitfield(uint32_t id, uint32_t value) const {
    // Differs from SetVarNat32 only in the type tag.
    return setWord(m_entity, id, RI_TYPE_BITFIELD, value);
}
RtStatus RcExEntity::GetVarBitfield(uint32_t id, uint32_t *value) const { return getWord(m_entity, id, value); }
