#pragma once

#include <QObject>

namespace Mimbrel {

// User shortcuts and panel layouts, kept in the settings store.
class WorkspacePreferences : public QObject {
    Q_OBJECT
public:
    explicit WorkspacePreferences(QObject *parent = nullptr);
    // Installs the built-in shortcut table.
    void initDefaultShortcuts();

signals:
    void changed();
};

} // namespace Mimbrel
