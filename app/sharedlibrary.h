#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace Mimbrel {

// The colours, text styles and logos shared by every program of the suite, kept in one folder
// ("library.json" and "logos/"). Start-up makes one (no parent) and exposes it to QML as "library".
//
// In this version the library folder is not read or written: the lists are empty and every change
// returns false (the methods report failure only by their result).
class SharedLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList colors READ colors NOTIFY changed)
    Q_PROPERTY(QVariantList textStyles READ textStyles NOTIFY changed)
    Q_PROPERTY(QVariantList logos READ logos NOTIFY changed)
    Q_PROPERTY(QString folder READ folder CONSTANT)

public:
    explicit SharedLibrary(QObject *parent = nullptr);
    ~SharedLibrary() override;

    // "MIMBREL_LIBRARY_DIR" when set and not empty, else the generic data folder + "/Mimbrel/library".
    static QString defaultFolder();

    QVariantList colors() const { return m_colors; }
    QVariantList textStyles() const { return m_textStyles; }
    QVariantList logos() const { return m_logos; }
    QString folder() const { return m_folder; }

    Q_INVOKABLE bool addColor(const QString &name, const QColor &color);
    Q_INVOKABLE bool addTextStyle(const QVariantMap &style);
    Q_INVOKABLE bool addLogoFile(const QString &name, const QString &file);
    Q_INVOKABLE bool addLogo(const QString &name, const QImage &image);
    Q_INVOKABLE bool remove(const QString &kind, int index);
    Q_INVOKABLE bool rename(const QString &kind, int index, const QString &name);

signals:
    void changed();

private:
    const QString m_folder;
    QVariantList m_colors;
    QVariantList m_textStyles;
    QVariantList m_logos;
};

} // namespace Mimbrel
