#pragma once

#include "toolkit/prompts.h"

#include <QStringList>

namespace toolkit {

// Test double: records what would have been shown, and returns at once.
// Every entry of `events` is "ok: TEXT", "notice: TEXT" or "beep", in order.
class RecordingPrompts final : public Prompts {
public:
    void okBox(const QString& text) override {
        okBoxes << text;
        events << QStringLiteral("ok: ") + text;
    }
    void notice(const QString& text) override {
        notices << text;
        events << QStringLiteral("notice: ") + text;
    }
    void beep() override {
        ++beeps;
        events << QStringLiteral("beep");
    }

    QStringList okBoxes;
    QStringList notices;
    QStringList events;
    int beeps = 0;
};

} // namespace toolkit
