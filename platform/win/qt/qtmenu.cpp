// Pop-up menus as QMenus. The menu loop (menu/track.cpp) runs our own
// message loop around a QMenu opened with popup(); this side builds the
// QMenus from the menu objects (a pop-up's items again each time it is
// about to show, after the owner had WM_INITMENUPOPUP), and reports
// highlights, activations, input and closing back to the loop.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include "core/wncore.h"
#include "menu/menuint.h"
#include "qt/qtmenu.h"

namespace wn {
namespace {

// Shows menu objects as QMenus and feeds what happens in them back to the menu loop. open() takes
// a snapshot of the items, builds a Session around a root QMenu and pops it up; the Session's
// address is the token for the other calls until close() deletes it. Handles and positions travel
// as dynamic properties, which the signal handlers read back to tell the loop which item is meant.
// Sub-menus start empty and are filled when about to show. Choosing an item reports its command,
// and hiding the root queues the report that the menu closed.
const char *const kMenuProperty = "wnMenu";     // a QMenu's menu handle
const char *const kPositionProperty = "wnPos";  // an action's or a sub-menu's position

class Session : public QObject {
public:
    explicit Session(std::shared_ptr<menu::Track> t) : track(std::move(t)) {}
    // Sub-menus are QObject descendants of the root, so deleting it deletes them too.
    ~Session() override { delete root.data(); }

    std::shared_ptr<menu::Track> track;
    QPointer<QMenu> root;
    std::vector<QPointer<QMenu>> menus;

    // Only watches the input: returning false lets the event go on to the menu.
    bool eventFilter(QObject *, QEvent *e) override {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
            menu::inputSeen(track);
            break;
        default:
            break;
        }
        return false;
    }

    // Goes from the newest menu to the oldest, so sub-menus hide before the menus they hang from.
    void hideAll() {
        for (auto it = menus.rbegin(); it != menus.rend(); ++it)
            if (*it && (*it)->isVisible()) (*it)->hide();
    }

    // The open pop-up that takes input: the top popup when it is ours.
    QMenu *innermost() const {
        QWidget *w = QApplication::activePopupWidget();
        for (const auto &m : menus)
            if (m && m == w) return m;
        // Without a popup of ours on top, a visible root still takes the input. On null, key() and
        // click() return false.
        return root && root->isVisible() ? root.data() : nullptr;
    }

    QMenu *make(QMenu *parent, uintptr_t handle) {
        auto *m = new QMenu(parent);
        m->setProperty(kMenuProperty, (qulonglong)handle);
        m->installEventFilter(this);
        menus.emplace_back(m);
        QMenu *raw = m;
        // With this as the context object, Qt drops the connection when the Session goes, so the
        // handler cannot run with a dead one.
        connect(m, &QMenu::hovered, this, [this, raw](QAction *a) {
            if (!a) return;
            menu::highlighted(track, (uintptr_t)raw->property(kMenuProperty).toULongLong(),
                              a->property(kPositionProperty).toInt());
        });
        return m;
    }

    // The stored position is the index in items, not in the QMenu's action list, because added
    // separators shift the latter. Items A, B (with a break) and C become A at 0, a separator at
    // -1, B at 1 and C at 2.
    void fill(QMenu *m, const std::vector<menu::ItemView> &items) {
        m->clear();
        for (size_t k = 0; k < items.size(); ++k) {
            const menu::ItemView &v = items[k];
            // A drop-down shows one column: a break item starts after a separator.
            if (k > 0 && (v.type & (WN_MFT_MENUBREAK | WN_MFT_MENUBARBREAK)))
                m->addSeparator()->setProperty(kPositionProperty, -1);
            QAction *a;
            if (v.type & WN_MFT_SEPARATOR) {
                a = m->addSeparator();
            } else if (v.sub) {
                QMenu *sub = make(m, v.sub);
                sub->setTitle(QString::fromUtf8(v.text.c_str()));
                sub->setProperty(kPositionProperty, (int)k);
                QMenu *raw = sub;
                // The tree grows one level at a time: filling this sub-menu creates the still
                // empty QMenus of its own sub-menus. Refilling on each showing picks up changes
                // the owner made.
                connect(sub, &QMenu::aboutToShow, this, [this, raw] {
                    std::vector<menu::ItemView> fresh;
                    menu::subMenuOpening(track, (uintptr_t)raw->property(kMenuProperty).toULongLong(),
                                         raw->property(kPositionProperty).toInt(), fresh);
                    fill(raw, fresh);
                });
                a = m->addMenu(sub);
            } else {
                a = m->addAction(QString::fromUtf8(v.text.c_str()));
                if (v.state & WN_MFS_CHECKED) {
                    a->setCheckable(true);
                    a->setChecked(true);
                }
                // Copied because v refers into a vector that may be gone when the action fires.
                uint32_t command = v.command;
                connect(a, &QAction::triggered, this, [this, command] {
                    menu::activated(track, command);
                    // Needed when pick() triggers the action, since QAction::trigger() does not
                    // itself hide a menu.
                    hideAll();
                });
            }
            a->setEnabled(!(v.state & (WN_MF_GRAYED | WN_MF_DISABLED)));
            a->setProperty(kPositionProperty, (int)k);
        }
    }

    static QAction *actionAt(QMenu *m, int position) {
        for (QAction *a : m->actions())
            if (a->property(kPositionProperty).toInt() == position) return a;
        return nullptr;
    }
};

// The positions leading to the first item with the command (depth first
// through the pop-ups, as commands are found everywhere).
bool pathTo(uintptr_t handle, uint32_t command, std::vector<int> &path, int depth) {
    // The depth limit ends the search in a menu that contains itself.
    std::vector<menu::ItemView> items;
    if (depth > 64 || !menu::snapshot(handle, items)) return false;
    for (size_t k = 0; k < items.size(); ++k) {
        // A command on the second item of the pop-up at position 3 gives the path 3, 1. Positions
        // that lead nowhere are popped again, so a failed search leaves path as it was.
        path.push_back((int)k);
        if (items[k].sub) {
            if (pathTo(items[k].sub, command, path, depth + 1)) return true;
        } else if (!(items[k].type & WN_MFT_SEPARATOR) && items[k].command == command) {
            return true;
        }
        path.pop_back();
    }
    return false;
}

void *open(const std::shared_ptr<menu::Track> &track, uintptr_t handle, int x, int y, uint32_t flags) {
    std::vector<menu::ItemView> items;
    if (!menu::snapshot(handle, items)) return nullptr;
    auto *s = new Session(track);
    s->root = s->make(nullptr, handle);
    s->fill(s->root, items);
    // Closing comes after any activation that closed the menu.
    QObject::connect(s->root, &QMenu::aboutToHide, s, [s] {
        // Queued, because Qt can hide the menu before it fires the chosen action. The call is
        // bound to s, so Qt discards it if s is deleted first, while the copied track keeps its
        // object alive until it runs.
        QMetaObject::invokeMethod(s, [t = s->track] { menu::closed(t); }, Qt::QueuedConnection);
    });
    // Alignment needs the size before the menu shows. With x at 300 and a width of 120, right
    // alignment puts the left edge at 180 and centring puts it at 240.
    QSize size = s->root->sizeHint();
    int px = x, py = y;
    if (flags & WN_TPM_RIGHTALIGN) px = x - size.width();
    else if (flags & WN_TPM_CENTERALIGN) px = x - size.width() / 2;
    if (flags & WN_TPM_BOTTOMALIGN) py = y - size.height();
    else if (flags & WN_TPM_VCENTERALIGN) py = y - size.height() / 2;
    s->root->popup(QPoint(px, py));
    return s;
}

bool pick(void *token, uint32_t command) {
    auto *s = static_cast<Session *>(token);
    std::vector<int> path;
    if (!s->root || !pathTo((uintptr_t)s->root->property(kMenuProperty).toULongLong(), command, path, 0)) return false;
    QMenu *m = s->root;
    for (size_t level = 0; level + 1 < path.size(); ++level) {
        // Opens the pop-up on the way as the user would (its owner hears
        // of it and may change it).
        QAction *a = Session::actionAt(m, path[level]);
        if (!a || !a->menu() || !a->isEnabled()) return false;
        QMenu *sub = a->menu();
        m->setActiveAction(a);
        // popup() emits aboutToShow before it returns, so the sub-menu already has its actions
        // when the next level is looked up.
        if (!sub->isVisible()) sub->popup(m->mapToGlobal(m->actionGeometry(a).topRight()));
        m = sub;
    }
    // The path came from snapshots taken before the owners could change their pop-ups, so the item
    // may be missing or disabled by now.
    QAction *a = Session::actionAt(m, path.back());
    if (!a || !a->isEnabled()) return false;
    a->trigger();
    return true;
}

void sendKey(QWidget *w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    // The press may already have closed the menu, as Escape does; a hidden one gets no release.
    if (w->isVisible()) QCoreApplication::sendEvent(w, &release);
}

bool key(void *token, int qtKey) {
    QMenu *m = static_cast<Session *>(token)->innermost();
    if (!m) return false;
    sendKey(m, qtKey);
    return true;
}

bool cancel(void *token) { return key(token, Qt::Key_Escape); }

bool click(void *token, int x, int y) {
    QMenu *m = static_cast<Session *>(token)->innermost();
    if (!m) return false;
    QPointF global(x, y), local = m->mapFromGlobal(global);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m, &press);
    if (m->isVisible()) {
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m, &release);
    }
    return true;
}

bool itemRect(void *token, uintptr_t handle, int position, WnRect *rect) {
    auto *s = static_cast<Session *>(token);
    for (const auto &m : s->menus) {
        // Hidden menus are passed over even when the handle matches, as they have no place on the
        // screen.
        if (!m || !m->isVisible() || (uintptr_t)m->property(kMenuProperty).toULongLong() != handle) continue;
        QAction *a = Session::actionAt(m, position);
        if (!a) return false;
        // The action's rectangle is relative to the menu, the result is in screen coordinates with
        // right and bottom exclusive: an 80 by 20 item at 100, 50 ends at 180, 70.
        QRect r = m->actionGeometry(a);
        QPoint tl = m->mapToGlobal(r.topLeft());
        *rect = WnRect{tl.x(), tl.y(), tl.x() + r.width(), tl.y() + r.height()};
        return true;
    }
    return false;
}

void close(void *token) {
    auto *s = static_cast<Session *>(token);
    // If the root is still visible, hiding it queues a closed report, but deleting s straight
    // afterwards discards it, so the loop hears nothing of a close it asked for itself.
    s->hideAll();
    delete s;
}

bool headless() {
    QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

}   // namespace

void installQtMenus() {
    menu::Backend b;
    b.open = open;
    b.pick = pick;
    b.cancel = cancel;
    b.key = key;
    b.click = click;
    b.itemRect = itemRect;
    b.close = close;
    b.headless = headless;
    menu::setBackend(b);
    installQtMenuBars();
}

}   // namespace wn
