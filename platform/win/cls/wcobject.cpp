// Run-time classes and the registry of classes known by name.
#include "wcobject.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Registry {
    std::mutex lock;
    std::vector<const WcRuntimeClass *> classes;
};
// Never destroyed: classes of modules whose static objects end after this
// library's still leave the registry at exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

}   // namespace

WcObject *WcRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

bool WcRuntimeClass::IsDerivedFrom(const WcRuntimeClass *base) const {
    if (!base) return false;
    for (const WcRuntimeClass *c = this; c; c = c->GetBaseClass())
        if (c == base) return true;
    return false;
}

const WcRuntimeClass *WcRuntimeClass::FromName(const char *className) {
    if (!className) return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    // The newest registration of a name wins (a module loaded later may
    // bring a class of the same name).
    for (auto it = r.classes.rbegin(); it != r.classes.rend(); ++it)
        if (std::strcmp((*it)->m_lpszClassName, className) == 0) return *it;
    return nullptr;
}

WcObject *WcRuntimeClass::CreateObject(const char *className) {
    const WcRuntimeClass *c = FromName(className);
    return c ? c->CreateObject() : nullptr;
}

WcClassInit::WcClassInit(const WcRuntimeClass *cls) : m_class(cls) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.classes.push_back(cls);
}

WcClassInit::~WcClassInit() {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.classes.begin(); it != r.classes.end(); ++it)
        if (*it == m_class) {
            r.classes.erase(it);
            break;
        }
}

const WcRuntimeClass WcObject::classWcObject = {"WcObject", (int)sizeof(WcObject), 0xFFFFu, nullptr, nullptr};
static const WcClassInit wcClassInitWcObject(&WcObject::classWcObject);

WcObject::~WcObject() = default;

const WcRuntimeClass *WcObject::GetThisClass() { return &WcObject::classWcObject; }

const WcRuntimeClass *WcObject::GetRuntimeClass() const { return &WcObject::classWcObject; }

bool WcObject::IsKindOf(const WcRuntimeClass *cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

// ---- serialisation
void WcObject::Serialize(WcArchive &) {}

bool WcObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema < 0xFFFFu; }
// ---- end of serialisation
