// The class framework's root: WcObject with run-time class information.
//
// Every framework class that wants its class known at run time declares
// WC_DECLARE_DYNAMIC (or WC_DECLARE_DYNCREATE, which adds creation by class)
// in its body and WC_IMPLEMENT_DYNAMIC (or WC_IMPLEMENT_DYNCREATE) in one
// source file. A class's WcRuntimeClass names it, gives its size, its base
// class and, for creatable classes, the function that makes an object.
// Implemented classes are registered while their module is loaded, so that
// a class can also be found (and made) by name.
#ifndef QUARN_PLATFORM_WIN_CLS_WCOBJECT_H
#define QUARN_PLATFORM_WIN_CLS_WCOBJECT_H

#include <stdint.h>

#include <new>

#if defined(__GNUC__)
#define WC_API __attribute__((visibility("default")))
#else
#define WC_API
#endif

class WcObject;

struct WC_API WcRuntimeClass {
    const char *m_lpszClassName;
    int m_nObjectSize;
    unsigned m_wSchema;                        // 0xFFFF: not serialisable
    WcObject *(*m_pfnCreateObject)();          // null: not creatable by class
    const WcRuntimeClass *(*m_pfnGetBaseClass)();   // null for WcObject

    // A new object of the class (deleted with delete), null when the class
    // is not creatable or memory runs out.
    WcObject *CreateObject() const;
    // True when this class is base or a class derived from it.
    bool IsDerivedFrom(const WcRuntimeClass *base) const;
    const WcRuntimeClass *GetBaseClass() const { return m_pfnGetBaseClass ? m_pfnGetBaseClass() : nullptr; }

    // The registered class of that exact name, null when there is none.
    static const WcRuntimeClass *FromName(const char *className);
    // A new object of the named class, null when there is no such creatable
    // class.
    static WcObject *CreateObject(const char *className);
};

// Enters a class in the registry of classes known by name while the object
// lives (one static object per implemented class).
struct WC_API WcClassInit {
    explicit WcClassInit(const WcRuntimeClass *cls);
    ~WcClassInit();
    WcClassInit(const WcClassInit &) = delete;
    WcClassInit &operator=(const WcClassInit &) = delete;
    const WcRuntimeClass *m_class;
};

class WC_API WcObject {
public:
    virtual ~WcObject();
    virtual const WcRuntimeClass *GetRuntimeClass() const;
    bool IsKindOf(const WcRuntimeClass *cls) const;

    // ---- serialisation (the archive is in wcarchive.h)
    // Stores or loads the object's data (ar.IsStoring()); the default has
    // none. A class is serialisable when its schema is below 0xFFFF.
    virtual void Serialize(class WcArchive &ar);
    bool IsSerializable() const;
    // ---- end of serialisation

    static const WcRuntimeClass classWcObject;
    static const WcRuntimeClass *GetThisClass();

protected:
    WcObject() = default;
    WcObject(const WcObject &) = default;
    WcObject &operator=(const WcObject &) = default;
};

#define WC_RUNTIME_CLASS(theClass) (theClass::GetThisClass())

#define WC_DECLARE_DYNAMIC(theClass) \
public: \
    static const WcRuntimeClass class##theClass; \
    static const WcRuntimeClass *GetThisClass(); \
    const WcRuntimeClass *GetRuntimeClass() const override;

#define WC_DECLARE_DYNCREATE(theClass) \
    WC_DECLARE_DYNAMIC(theClass) \
    static WcObject *CreateObject();

#define WC_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, schema, create) \
    const WcRuntimeClass theClass::class##theClass = { \
        #theClass, (int)sizeof(theClass), (schema), (create), &baseClass::GetThisClass}; \
    const WcRuntimeClass *theClass::GetThisClass() { return &theClass::class##theClass; } \
    const WcRuntimeClass *theClass::GetRuntimeClass() const { return &theClass::class##theClass; } \
    static const WcClassInit wcClassInit##theClass(&theClass::class##theClass);

#define WC_IMPLEMENT_DYNAMIC(theClass, baseClass) \
    WC_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, 0xFFFFu, nullptr)

#define WC_IMPLEMENT_DYNCREATE(theClass, baseClass) \
    WcObject *theClass::CreateObject() { return new (std::nothrow) theClass; } \
    WC_IMPLEMENT_RUNTIMECLASS(theClass, baseClass, 0xFFFFu, &theClass::CreateObject)

// The object as a theClass pointer when it is one (by run-time class),
// else null.
#define WC_DYNAMIC_DOWNCAST(theClass, object) \
    ((object) && (object)->IsKindOf(WC_RUNTIME_CLASS(theClass)) ? static_cast<theClass *>(object) : nullptr)

#endif
