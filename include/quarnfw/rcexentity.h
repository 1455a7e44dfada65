/*
 * rcexentity.h - the application layer's handle on one kernel entity: its
 * name and flag word, and one setter and getter per value type for the
 * entity's variables. The wrapper never owns the entity.
 *
 * A null entity is passed to the kernel unchanged: the kernel then addresses
 * the current entity of the variable's class (the current session for
 * session variables).
 */
#ifndef QUARN_RCEXENTITY_H
#define QUARN_RCEXENTITY_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rcexbase.h"
#include "quarnfw/rfvalues.h"

class RC_API RcExEntity : public virtual RcExBase {
public:
    virtual RtStatus SetEntity(RtEntity *entity);

    // The wrapped entity. Through a pointer that may be null, use EntityOf.
    operator RtEntity *() const { return m_entity; }
    RtEntity *GetRtEntity() const { return m_entity; }
    static RtEntity *EntityOf(const RcExEntity *wrapper) { return wrapper ? wrapper->m_entity : nullptr; }

    // The entity's name (generic variable 0x8001); empty without an entity
    // or when unreadable.
    RcString GetName() const;
    // The flag word (0x8009); 0 when unreadable.
    uint32_t GetEntityFlags() const;
    // Bit 30 adds, bit 31 clears, otherwise replaces.
    RtStatus SetEntityFlags(uint32_t flags);

    // Each setter sends its value type's id; each getter stores the value
    // only when the kernel answers 0 and leaves it unchanged otherwise.
    RtStatus SetVarInt32(uint32_t id, int32_t value) const;
    RtStatus GetVarInt32(uint32_t id, int32_t *value) const;
    RtStatus SetVarNat32(uint32_t id, uint32_t value) const;
    RtStatus GetVarNat32(uint32_t id, uint32_t *value) const;
    RtStatus SetVarDouble(uint32_t id, double value) const;
    RtStatus GetVarDouble(uint32_t id, double *value) const;
    RtStatus SetVarEnum(uint32_t id, int32_t value) const;
    RtStatus GetVarEnum(uint32_t id, int32_t *value) const;
    // A text read belongs to the caller (RiGStringDestroy).
    RtStatus SetVarString(uint32_t id, const char *value) const;
    RtStatus GetVarString(uint32_t id, char **value) const;
    RtStatus SetVarGenericPtr(uint32_t id, void *value) const;
    RtStatus GetVarGenericPtr(uint32_t id, void **value) const;
    RtStatus SetVarEntity(uint32_t id, RtEntity *value) const;
    RtStatus GetVarEntity(uint32_t id, RtEntity **value) const;
    RtStatus SetVarFunc(uint32_t id, RtFunc value) const;
    RtStatus GetVarFunc(uint32_t id, RtFunc *value) const;
    RtStatus SetVarBitfield(uint32_t id, uint32_t value) const;
    RtStatus GetVarBitfield(uint32_t id, uint32_t *value) const;

protected:
    explicit RcExEntity(RtEntity *entity);
    RcExEntity(const RcExEntity &other) = default;
    RcExEntity &operator=(const RcExEntity &other) = default;
    ~RcExEntity() override;

    RtEntity *m_entity = nullptr;
};

#endif
