/*
 * risesman.h - the session manager (module 23, "risesman"): the scene
 * database's public interface. Every function here passes the session
 * manager's API gate; texts are in the current string encoding.
 */
#ifndef QUARN_RISESMAN_H
#define QUARN_RISESMAN_H

#include <stdarg.h>

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* A string in the current encoding of the string interface: bytes for the
 * single-byte, multi-byte and UTF-8 encodings, 16-bit units (char16_t) for
 * the wide one. */
typedef void *RtGString;
typedef const void *RtConstGString;

/* An entity handle (its record belongs to the entity tree). */
typedef struct RtEntity RtEntity;

/* An entity mask: the small values 0 to 5 stand for the fixed masks "All",
 * "None", "Pre-Def-entities", "All-flags", "User-entities" and
 * "All-entities"; every other value is the address of an interned mask. */
typedef uintptr_t RtEntityMask;
#define RI_ENTITY_MASK_ALL ((RtEntityMask)0)
#define RI_ENTITY_MASK_NONE ((RtEntityMask)1)
#define RI_ENTITY_MASK_PREDEF ((RtEntityMask)2)
#define RI_ENTITY_MASK_FLAGS ((RtEntityMask)3)
#define RI_ENTITY_MASK_USER ((RtEntityMask)4)
#define RI_ENTITY_MASK_ENTITIES ((RtEntityMask)5)

/* Notification: kinds (low 24 bits of the kind word) and replies. */
#define RI_MESSAGE_KIND_FORMAT_ONLY 0x2000000u
typedef enum RtMessageReply {
    RI_REPLY_NONE = 0,
    RI_REPLY_VALUE = 1,
    RI_REPLY_YES = 2,
    RI_REPLY_NO = 3,
    RI_REPLY_CANCEL = 4,
    RI_REPLY_NOT_HANDLED = 5,
    RI_REPLY_INTERRUPT = 6
} RtMessageReply;

/* The application's notification callback: (session entity, kind, message
 * id, formatted text, reply value or null, the message's arguments). */
typedef RtInt32 (*RtNotifyCallback)(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtConstGString text,
                                    RtData *reply, va_list arguments);

/* The module. */
RI_API RtStatus RiEntrySessionManager(RtNat32 query, RtData *answer);
RI_API RtStatus RiSessionManagerInitialise(RtNat32 flags);
RI_API RtStatus RiSessionManagerTerminate(void);

/* Messages to the application. */
RI_API RtInt32 RiSessionSendMessage(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply, ...);
RI_API RtInt32 RiSessionSendMessageV(RtEntity *session, RtNat32 kind, RtInt32 messageId, RtData *reply,
                                     va_list arguments);
/* Declares the argument signature of a message id ('d' int, 'u' unsigned,
 * 'l' long, 'f' double, 's' text, 'p' pointer; null forgets it): a
 * catalogue text of that id is formatted only when its conversions fit the
 * signature, so that a text can never read an argument that was not sent.
 * The signature of a message id, or null when none is known. */
RI_API RtStatus RiSesmanMessageSignatureSet(RtInt32 messageId, const char *signature);
RI_API const char *RiSesmanMessageSignatureGet(RtInt32 messageId);

/* Masks. */
RI_API RtEntityMask RiEntityMaskOperation(RtEntityMask mask, RtInt32 op, RtInt32 count, const RtInt32 *ids);
RI_API RtEntityMask RiEntityMaskFlagOperation(RtEntityMask mask, RtInt32 op, RtInt32 id);
RI_API RtInt32 RiEntityMaskGetFlags(RtEntityMask mask, RtInt32 *ids);

/* Strings and application services. */
RI_API RtGString RiGStringCreate(RtConstGString text);
RI_API RtStatus RiGStringDestroy(RtGString text);
RI_API RtGString RiMessageIdGetGString(RtInt32 messageId);
RI_API RtStatus RiApplicationModifyPath(RtInt32 unused, RtConstGString path, RtNat32 flags, RtInt32 *index);
RI_API RtInt32 RiApplicationGetThreadID(void);
RI_API RtStatus RiRenderQueueAction(RtInt32 action, const RtData *argument);

/* The entity tree: entities, classes, reference lists and the tree's
 * structure. */
typedef struct RtEntityClass RtEntityClass;
/* A node of an entity reference list: the entity and the next node (null
 * at the end). Lists are made with RiEntityRefPrepend and freed with
 * RiEntityRefDestroy; callers walk them. */
typedef struct RtEntityRef RtEntityRef;
struct RtEntityRef {
    RtEntity *entity;
    RtEntityRef *next;
};
RI_API RtEntity *RiEntityCreate(RtConstGString name, RtEntityClass *entityClass, void *instance);
RI_API RtEntityClass *RiEntityClassCreate(RtConstGString name);

/* Directories and references. */
RI_API RtEntity *RiEntityCreateDirectory(RtConstGString name, RtEntityMask mask);
RI_API RtEntity *RiEntityCreateReference(RtConstGString name, RtEntity *entity);
RI_API RtStatus RiEntityClassDestroy(RtEntityClass *entityClass);
RI_API RtStatus RiEntityClassSetCallBack(RtEntityClass *entityClass, RtInt32 slot, RtFunc function);
RI_API RtStatus RiEntityClassSetAttribute(RtEntityClass *entityClass, RtInt32 attribute, const RtData *value);
RI_API RtStatus RiEntityClassGetAttribute(RtEntityClass *entityClass, RtInt32 attribute, RtData *value);
RI_API RtNat32 RiEntityClassGetType(RtEntityClass *entityClass);
RI_API RtEntityRef *RiEntityRefPrepend(RtEntityRef *list, RtEntity *entity);
RI_API RtStatus RiEntityRefDestroy(RtEntityRef *list);
RI_API RtStatus RiEntitySetEntity(RtEntity *parent, RtEntity *entity, RtEntity *sibling, RtNat32 flags);
RI_API RtInt32 RiEntityGetChildren(RtEntity *entity, RtEntityMask mask, RtNat32 flags, RtEntityRef **list);
RI_API RtInt32 RiEntityIsLeaf(RtEntity *entity);
RI_API RtInt32 RiEntityIsType(RtEntity *entity, RtNat32 type);
RI_API RtNat32 RiEntityGetType(RtEntity *entity, RtNat32 *referenceType);

/* Entity variables and user data. A variable id: class type id << 20, call
 * flags 0x10000 check only, 0x20000 owner privilege, 0x40000 journal,
 * 0x80000 do not follow references; 0x8000 writable, 0x4000 bit operation. */
RI_API RtStatus RiEntitySetVariable(RtEntity *entity, RtNat32 id, RtData *value);
RI_API RtStatus RiEntityGetVariable(RtEntity *entity, RtNat32 id, RtData *value);
/* The item name, or for a get the mode (RtConstGString)1 the count,
 * (RtConstGString)2 the names; flags 0x1 inherit from ancestors, 0x2 use a
 * reference itself rather than its target. */
RI_API RtStatus RiEntitySetUserData(RtEntity *entity, RtConstGString name, RtNat32 flags, RtData *value);
RI_API RtStatus RiEntityGetUserData(RtEntity *entity, RtConstGString nameOrMode, RtNat32 flags, RtData *value);

/* Update passes, purge, actions and debug of entities. */
RI_API RtNat32 RiEntityUpdate(RtEntity *entity, RtNat32 flags);
RI_API RtStatus RiEntityPurge(RtEntity *entity, RtNat32 flags);
RI_API RtStatus RiEntityAction(RtEntity *entity, RtNat32 action, ...);
RI_API RtStatus RiEntityDebug(RtEntity *entity, RtNat32 flags);

/* Entity copy, link, assign and destroy. */
RI_API RtEntity *RiEntityCopy(RtEntity *entity, RtConstGString name);
RI_API RtEntity *RiEntityCreateCopy(RtConstGString name, RtEntity *entity, RtNat32 flags);
RI_API RtEntity *RiEntityLink(RtEntity *entity, RtConstGString name);
RI_API RtStatus RiEntityAssign(RtEntity *target, RtEntity *source, RtNat32 flags);
RI_API RtStatus RiEntityDestroy(RtEntity *entity);

/* Hooks outside the gate's table. */
RI_API void RiSesmanAssert(const char *file, RtInt32 line, const char *text);
RI_API void *RiSessionCreateDevice(void *a, void *b, void *c, void *d, void *e);
RI_API RtStatus RiSessionDestroyDevice(void *a, void *b, void *c, void *d);
RI_API RtInt32 RiSessionTextInput(char *buffer, RtInt32 size);
RI_API RtStatus RiSessionTextOutput(const char *text);

/* Output devices: the driver of a device (0 the current driver, 1 to 12
 * the output device table's driver, found on first use; a driver itself is
 * given back; null when there is none), and the session manager's
 * reallocation (null allocates, size 0 frees and gives null). */
struct RtDriver;
RI_API struct RtDriver *RiSessionViewDeviceGetDriver(void *device);
RI_API void *RiSesmanReallocate(void *memory, size_t size);

/* Entity find and merge: entities below a base found by path or name
 * pattern (count, or -1), and one entity tree merged into another. */
typedef RtInt32 (*RtEntityFindFunc)(RtEntity *entity, RtEntityMask mask, void *instance);
RI_API RtInt32 RiEntityFind(RtEntity *base, RtConstGString path, RtEntityMask mask, RtEntityFindFunc callback,
                            RtInt32 depth, RtNat32 flags, RtInt32 limit, RtEntityRef **list);
RI_API RtEntity *RiEntityMerge(RtEntity *target, RtEntity *source, RtEntityMask mask, RtNat32 flags);

/* Entity reading and writing: trees saved to and restored from object
 * files, written to and read from streams (a null stream is standard output
 * or input; a null byte function the standard writer or reader). */
RI_API RtStatus RiEntitySave(RtEntity *entity, RtConstGString fileName);
RI_API RtStatus RiEntityWrite(RtEntity *entity, void *stream, RtFunc writer, RtNat32 flags);
RI_API RtEntity *RiEntityRestore(RtConstGString fileName);
RI_API RtEntity *RiEntityRead(void *stream, RtFunc reader, RtNat32 flags);

/* Sessions and the current session: a new session (an empty name or file
 * counts as none; without a name the session is "Untitled [n]"), the first
 * session of that name, the current session (null: none; the first session
 * made becomes current). */
RI_API RtEntity *RiEntityCreateSession(RtConstGString name, RtConstGString file);
RI_API RtEntity *RiSessionLookup(RtConstGString name);
RI_API RtStatus RiSessionSet(RtEntity *session);
RI_API RtEntity *RiSessionGet(void);

/* Session views: a new session view (type 11) of a session (null: the
 * current session, none when there is none; 1: whichever session is current,
 * following it) on the driver that the device index gives (0 the current
 * driver, a device of the device table, or a driver), with a device handle
 * (1: none) and a kernel view or view code for its camera; null when the
 * device gives no driver or the session is not one. RiSessionViewSetSession
 * moves a session view to a session (null: the current one; with none
 * current, or 1, it follows whichever is current). */
RI_API RtEntity *RiEntityCreateSessionView(RtConstGString name, RtEntity *session, void *device, void *handle,
                                           void *view);
RI_API RtStatus RiSessionViewSetSession(RtEntity *sessionView, RtEntity *session);

/* Entity kinds of the session manager, each made through the API gate
 * (null when refused): an archive entity for a file and/or a root entity (an
 * empty name or file counts as none; one of file and root is needed), a
 * scheme entity over a source entity and mask, a view-configuration entity
 * from a shader of the view interface class or a shader-table index below
 * 4000, and a plug-in entity (own: the entity owns a reference of the
 * plug-in). */
RI_API RtEntity *RiEntityCreateArchive(RtConstGString name, RtConstGString file, RtEntity *root);
RI_API RtEntity *RiEntityCreateScheme(RtConstGString name, RtEntity *source, RtEntityMask mask);
RI_API RtEntity *RiEntityCreateView(RtConstGString name, void *shader);
RI_API RtEntity *RiEntityCreatePlugIn(RtConstGString name, void *plugIn, RtInt32 own);
/* A texture-space entity of a texture-space shader or shader-table index
 * below 4000 (null: a copy of the default texture space), and a decal entity
 * of a base material, a decal material, a selector and a texture space (each
 * may be null; a material may also be another decal). */
RI_API RtEntity *RiEntityCreateTextureSpace(RtConstGString name, void *shader);
RI_API RtEntity *RiEntityCreateDecal(RtConstGString name, RtEntity *base, RtEntity *decal, RtEntity *selector,
                                     RtEntity *textureSpace);
/* A material entity of a kernel material (the entity takes over the
 * caller's reference; null: a copy of the template material) or of one of
 * the built-in material presets 1 to 7. A shader entity of a colour,
 * reflectance, transparency or displacement shader or of a shader-table
 * index below 4000 of such a shader; any other shader is made into the
 * entity kind of its class (texture space, foreground, background, light,
 * render style, radiosity reference or control), or refused. */
RI_API RtEntity *RiEntityCreateMaterial(RtConstGString name, void *material);
RI_API RtEntity *RiEntityCreateShader(RtConstGString name, void *shader);

/* Primitive entities and the entity links of kernel primitives. A primitive
 * entity is made from data of a kind: 1 a geometry id, 2 a kernel primitive,
 * 3 a circular reference list of kernel primitives, 4 a reference list of
 * primitive entities (attached to the new entity; the list is taken). A
 * kernel primitive links a material (type 3 or 15), texture space (13),
 * radiosity reference (16) or light (7) entity; setting with no entity
 * unlinks that type. Refused: null, or 0x20000012 (0x40000082 outside the
 * gate). */
struct RtPrim;
RI_API RtEntity *RiEntityCreatePrimitive(RtConstGString name, RtNat32 kind, void *data);
RI_API RtStatus RiPrimitiveSetEntity(struct RtPrim *prim, RtNat32 type, RtEntity *entity);
RI_API RtEntity *RiPrimitiveGetEntity(struct RtPrim *prim, RtNat32 type);
/* A light-studio entity (empty), and a light entity of a light shader or a
 * shader-table index below 4000 of one (the entity owns the shader). */
RI_API RtEntity *RiEntityCreateLightStudio(RtConstGString name);
RI_API RtEntity *RiEntityCreateLight(RtConstGString name, void *shader);

/* Foreground and background entities from a shader of the foreground or
 * background class, and radiosity-reference and radiosity-control entities
 * from an interface shader of the radiosity (0x8C0002) or radiosity-control
 * (0x8C0004) interface class; each also takes a shader-table index below
 * 4000, from which the shader is made. Radiosity entities need the radiosity
 * module. */
RI_API RtEntity *RiEntityCreateForeground(RtConstGString name, void *shader);
RI_API RtEntity *RiEntityCreateBackground(RtConstGString name, void *shader);
RI_API RtEntity *RiEntityCreateRadiosityRef(RtConstGString name, void *shader);
RI_API RtEntity *RiEntityCreateRadiosityControl(RtConstGString name, void *shader);
/* A scene entity with no parts; a scenery entity in the given mode (0-4)
 * with its parts; an environment entity from an environment interface
 * shader or the shader-table index (below 4000) of one; a remote-object
 * entity from a remote-object interface shader or index (none without the
 * remote-object module). A shader given stays with the entity made; a
 * shader made from an index is released when the entity is refused. */
RI_API RtEntity *RiEntityCreateScene(RtConstGString name);
RI_API RtEntity *RiEntityCreateScenery(RtConstGString name, RtNat32 mode);
RI_API RtEntity *RiEntityCreateEnvironment(RtConstGString name, void *shader);
RI_API RtEntity *RiEntityCreateRPCObject(RtConstGString name, void *shader);
/* A render style entity of a render-style shader, or of a shader-table
 * index below 4000 of one. */
RI_API RtEntity *RiEntityCreateRenderStyle(RtConstGString name, void *shader);

/* Shader access by shader-table index (16-bit ids carried in 32-bit words).
 * Lists (indices out) are the table's buffers, valid until the next call of
 * the same function. Refused: 0x40000082, or 0 / null. */
struct RtShader;
RI_API RtStatus RiShaderClassGetIndices(RtNat32 shaderClass, RtNat32 interfaceClass, RtNat32 *flags, RtNat32 *count,
                                        RtNat16 **indices);
RI_API struct RtShader *RiShaderCreateByIndex(RtNat32 shaderClass, RtNat32 index);
RI_API RtStatus RiShaderSetArgByIndex(struct RtShader *shader, RtNat32 index, const RtData *value);
RI_API RtStatus RiShaderQueryArgByIndex(struct RtShader *shader, RtNat32 index, RtNat32 query, RtData *value);
RI_API RtNat32 RiShaderGetIndex(struct RtShader *shader);
RI_API RtStatus RiShaderEnquireByIndex(RtNat32 index, RtNat32 *shaderClass, RtNat32 *flags, RtNat32 *count,
                                       RtNat16 **indices);
RI_API RtStatus RiShaderEnumGetIndices(RtNat32 index, RtNat32 *count, RtNat16 **indices);
RI_API RtConstGString RiShaderIndexGetString(RtNat32 index);
RI_API RtNat32 RiShaderStringGetIndex(RtConstGString first, RtConstGString second, RtConstGString third);

RI_EXTERN_C_END

#endif
