/*
 * Each setter appends a line of text to `calls` and, except for the taskbar value, also stores
 * what it was given, so a test can check both the final state and the order of calls that led to
 * it. The two bar getters return what the bar setters stored, so code that reads a position back
 * sees its own last write. ValueView reuses the stored members but skips the text for bars, labels
 * and taskbar values.
 */
#pragma once

#include "update/status/StatusView.h"

#include <QObject>
#include <QStringList>

#include <map>

namespace testing_support {

// A status view that records every call (as text) and keeps the values it was given. Lives
// on the test's main thread.
class RecordingView : public update::StatusView {
public:
    // Belongs to the thread that builds the view, so calls queued to it run there.
    QObject object;
    QStringList calls;
    std::map<Label, QString> labels;
    bool labelsVisible = true;
    int tag = 1;
    // Both bars need an entry from the start: the getters use at(), which throws on a missing key.
    std::map<Bar, std::int64_t> position{{Bar::File, 0}, {Bar::Total, 0}};
    std::map<Bar, std::int64_t> max{{Bar::File, 100}, {Bar::Total, 100}};
    bool buttonsEnabled = false;
    bool fullCheckEnabled = false;
    TaskbarState taskbar = TaskbarState::NoProgress;

    QObject* context() override { return &object; }
    void SetLabelText(Label l, const QString& text) override {
        labels[l] = text;
        calls << QStringLiteral("label %1 %2").arg(int(l)).arg(text);
    }
    void SetLabelsVisible(bool v) override {
        labelsVisible = v;
        calls << QStringLiteral("visible %1").arg(v);
    }
    void SetStatusTag(int t) override {
        tag = t;
        calls << QStringLiteral("tag %1").arg(t);
    }
    void SetBarPosition(Bar b, std::int64_t p) override {
        position[b] = p;
        calls << QStringLiteral("position %1 %2").arg(int(b)).arg(p);
    }
    void SetBarMax(Bar b, std::int64_t m) override {
        max[b] = m;
        calls << QStringLiteral("max %1 %2").arg(int(b)).arg(m);
    }
    std::int64_t BarPosition(Bar b) const override { return position.at(b); }
    std::int64_t BarMax(Bar b) const override { return max.at(b); }
    void SetButtonsEnabled(bool e) override {
        buttonsEnabled = e;
        // The full-check flag follows the general one, so SetFullCheckEnabled must come afterwards
        // for the two to differ.
        fullCheckEnabled = e;
        calls << QStringLiteral("buttons %1").arg(e);
    }
    void SetFullCheckEnabled(bool e) override {
        fullCheckEnabled = e;
        calls << QStringLiteral("full check %1").arg(e);
    }
    void SetTaskbarState(TaskbarState s) override {
        taskbar = s;
        calls << QStringLiteral("taskbar state %1").arg(int(s));
    }
    void SetTaskbarValue(std::int64_t c, std::int64_t t) override {
        // Kept only as text: 5 and 10 give "taskbar 5 of 10".
        calls << QStringLiteral("taskbar %1 of %2").arg(c).arg(t);
    }
};

// A view that only keeps the values, as cheap as the window's bookkeeping without painting:
// for benchmarks of the engine.
class ValueView : public RecordingView {
public:
    // The inherited setter would add a string to `calls` at every progress step.
    void SetBarPosition(Bar b, std::int64_t p) override { position[b] = p; }
    void SetBarMax(Bar b, std::int64_t m) override { max[b] = m; }
    void SetLabelText(Label l, const QString& t) override { labels[l] = t; }
    void SetTaskbarValue(std::int64_t, std::int64_t) override {}
};

} // namespace testing_support
