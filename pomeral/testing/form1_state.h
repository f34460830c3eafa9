#pragma once

#include "orderdesk/order_desk.h"
#include "pomeral/form1.h"

#include <optional>

namespace pomeral {

// Read-only views of a Pomeral window's state, for tests: a friend of the
// window, so the window itself shows none of it.
//   stateOf(*window).groupCounter()
class Form1State {
public:
    explicit Form1State(const Form1& form)
        : m_form(form) {}

    double stopOffset() const { return m_form.stopOffset(); }
    double targetOffset() const { return m_form.targetOffset(); }
    std::optional<double> longEntry() const { return m_form.m_long.value(); }
    std::optional<double> shortEntry() const { return m_form.m_short.value(); }
    qint16 groupCounter() const { return m_form.m_desk.groupCounter(); }

private:
    const Form1& m_form;
};

inline Form1State stateOf(const Form1& form) {
    return Form1State(form);
}

} // namespace pomeral
