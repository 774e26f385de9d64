#pragma once

#include "services/root_bridge.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QStringList>

namespace orvanta::testing {

// Stands in for the window dialogs are shown over: records every dialog the code asks for and
// answers it, once the current event is done, with the next scripted answer (Dismissed when
// none is left). It attaches itself to the root bridge when made.
class ScriptedDialogs : public QObject
{
public:
    QList<RootBridge::Answer> answers; // how the next dialogs are answered
    QStringList titles;
    QStringList texts;

    ScriptedDialogs()
    {
        RootBridge::instance().attach(this);
        connect(&RootBridge::instance(), &RootBridge::dialogRequested, this,
                [this](int id, const QString &title, const QString &text) {
                    titles.append(title);
                    texts.append(text);
                    const auto answer = answers.isEmpty() ? RootBridge::Answer::Dismissed
                                                          : answers.takeFirst();
                    QMetaObject::invokeMethod(
                        this,
                        [id, answer] { RootBridge::instance().answerDialog(id, int(answer)); },
                        Qt::QueuedConnection);
                });
    }

    void clear()
    {
        answers.clear();
        titles.clear();
        texts.clear();
    }
};

} // namespace orvanta::testing
