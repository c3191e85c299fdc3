#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace Mimbrel {

// The remappable keyboard shortcuts of the main window and the saved panel layouts. The default
// table maps each default key (which also names the command) to its Japanese label; everything the
// user changes lives in the settings store under "pro/shortcuts" and "pro/layouts", so reads always
// go to the store. The document holds one as its constant property `preferences`.
//
// setShortcut checks a new key against every other command's current key and against the keys the
// main window keeps for itself (Return and Enter, Ctrl+Return and Ctrl+Enter, the fixed zoom keys
// and the held Space for panning), prefixes of key sequences included. Every successful change
// increments `revision`, which the window's shortcut bindings read so that they re-evaluate at
// once. Refusals and store failures leave their message in `lastError` and change nothing.
class WorkspacePreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QVariantList shortcuts READ shortcuts NOTIFY changed)
    Q_PROPERTY(QStringList layouts READ layouts NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)

public:
    explicit WorkspacePreferences(QObject *parent = nullptr);

    // Fills the default table (74 commands).
    void initDefaultShortcuts();
    const QMap<QString, QString> &defaultShortcuts() const { return m_defaults; }

    // Not empty after trimming, at most 60 characters, no "/", "\" or NUL.
    static bool isValidLayoutName(const QString &name);

    int revision() const { return m_revision; }
    // One map per default-table entry, in key order: "original", "label", "sequence".
    QVariantList shortcuts() const;
    // The names of the saved layouts.
    QStringList layouts() const;
    QString lastError() const { return m_lastError; }

    // The current key of a command: the stored text, or the default key itself when none is stored.
    Q_INVOKABLE QString shortcut(const QString &original) const;
    // Rebinds one command of the table; an empty replacement leaves it without a key. Refuses keys
    // that equal, begin or are begun by another command's current key or a fixed key of the window.
    Q_INVOKABLE bool setShortcut(const QString &original, const QString &replacement);
    // Forgets every customised key (the last error stays).
    Q_INVOKABLE void resetShortcuts();
    // Stores a map of at most 64 keys under the name, replacing a layout of the same name.
    Q_INVOKABLE bool saveLayout(const QString &name, const QVariantMap &state);
    // The stored layout, or an empty map.
    Q_INVOKABLE QVariantMap loadLayout(const QString &name) const;
    Q_INVOKABLE void deleteLayout(const QString &name);

signals:
    void changed();

private:
    bool refuse(const QString &message);
    // Clears the last error, increments the revision and announces the change.
    bool succeed();

    QMap<QString, QString> m_defaults;
    int m_revision = 0;
    QString m_lastError;
};

} // namespace Mimbrel
