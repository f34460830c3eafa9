#pragma once

#include "velquor/form1.h"

namespace velquor {

// Read-only views of a Velquor window's state, for tests and benchmarks: a
// friend of the window, so the window itself shows none of it.
//   stateOf(*form).longPending()
class Form1State {
public:
    explicit Form1State(const Form1& form)
        : m_form(form) {}

    double stopOffset() const { return m_form.stopOffset(); }
    double targetOffset() const { return m_form.targetOffset(); }
    qint16 groupCounter() const { return m_form.m_desk.groupCounter(); }
    bool longPending() const { return m_form.m_longEntry.has_value(); }
    bool shortPending() const { return m_form.m_shortEntry.has_value(); }
    const QString& tradeSymbol() const { return m_form.m_tradeSymbol; }
    const Form1::QuoteRequest& quoteRequest() const { return m_form.m_quoteRequest; }

private:
    const Form1& m_form;
};

inline Form1State stateOf(const Form1& form) {
    return Form1State(form);
}

} // namespace velquor
