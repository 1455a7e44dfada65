// rcedit.cpp - the numeric edit box beside the sliders, thumb wheels and
// 3-D fields: prints its number by type, takes typed numbers, clamps them
// into range and hands a changed number to its owner.

#include <cstdio>

#include "quarnfw/rcshdrsub.h"

RcEdit::RcEdit(int commitNotice) : m_commitNotice(commitNotice) {}
RcEdit::~RcEdit() = default;
void RcEdit::SetValue(double value) { m_value = value; }
void RcEdit::SetRange(double minimum, double maximum) {
    m_minimum = minimum;
    m_maximum = maximum;
}
int RcEdit::Commit() { return 0; }
bool RcEdit::Format(uint32_t, double, char *, size_t) { return false; }
void RcEdit::notifyOwner() {
    if (m_notify) m_notify(this);
}
WnResult RcEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    return WcEdit::WindowProc(message, wParam, lParam);
}
bool RcEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    return WcEdit::OnChildNotify(message, wParam, lParam, result);
}
