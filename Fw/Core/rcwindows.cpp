// rcwindows.cpp - the data every framework window object keeps.

#include "quarnfw/rfwindows.h"

#include "quarnwincls.h"

RcBaseWindow::RcBaseWindow(uint16_t kind) : m_name(new (std::nothrow) WcString), m_kind(kind), m_baseKind(kind) {}

RcBaseWindow::~RcBaseWindow() {
    if (m_debugEntity) RiEntityDestroy(m_debugEntity);
    delete m_name;
}

void RcBaseWindow::SetEntityRep(RtEntity *entity) {
    if (m_debugEntity && m_debugEntity != entity) RiEntityDestroy(m_debugEntity);
    m_debugEntity = entity;
}

RcWidget::RcWidget(uint16_t kind) : RcBaseWindow(kind) {}
RcWidget::~RcWidget() = default;

RcContainerWindow::RcContainerWindow(uint16_t kind) : RcBaseWindow(kind) {}
RcContainerWindow::~RcContainerWindow() = default;

RcWidgetContainer::RcWidgetContainer(uint16_t kind) : RcBaseWindow(kind), RcWidget(kind), RcContainerWindow(kind) {}
RcWidgetContainer::~RcWidgetContainer() = default;

RcDialogWindow::RcDialogWindow(uint16_t kind) : RcBaseWindow(kind), RcContainerWindow(kind) {}
RcDialogWindow::~RcDialogWindow() = default;

RcFrameWindow::RcFrameWindow(uint16_t kind) : RcBaseWindow(kind), RcContainerWindow(kind) {}
RcFrameWindow::~RcFrameWindow() = default;
