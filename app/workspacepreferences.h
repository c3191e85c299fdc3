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
// In this version shortcuts cannot be rebound and layouts cannot be saved: setShortcut and
// saveLayout refuse with a message in `lastError`. Stored keys and layouts are read and can be reset
// or deleted.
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
    Q_INVOKABLE bool setShortcut(const QString &original, const QString &replacement);
    // Forgets every customised key.
    Q_INVOKABLE void resetShortcuts();
    Q_INVOKABLE bool saveLayout(const QString &name, const QVariantMap &state);
    // The stored layout, or an empty map.
    Q_INVOKABLE QVariantMap loadLayout(const QString &name) const;
    Q_INVOKABLE void deleteLayout(const QString &name);

signals:
    void changed();

private:
    bool refuse(const QString &message);

    QMap<QString, QString> m_defaults;
    int m_revision = 0;
    QString m_lastError;
};

} // namespace Mimbrel
