#pragma once

#include <QMetaObject>
#include <QMetaProperty>
#include <QStringList>

namespace TestSupport {

// "name type notify" per property of the class itself ("CONSTANT" for constant ones, " rw"
// appended when writable), so a test can compare a QML surface with a table.
inline QStringList describeProperties(const QMetaObject *meta)
{
    QStringList rows;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        QString row = QString::fromLatin1(p.name()) + QLatin1Char(' ') + QString::fromLatin1(p.typeName())
                      + QLatin1Char(' ')
                      + (p.isConstant() ? QStringLiteral("CONSTANT") : QString::fromLatin1(p.notifySignal().name()));
        if (p.isWritable())
            row += QStringLiteral(" rw");
        rows.append(row);
    }
    return rows;
}

// The signatures of the class's own signals and methods, in declaration order.
inline QStringList describeMethods(const QMetaObject *meta)
{
    QStringList rows;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        rows.append(QString::fromLatin1(meta->method(i).methodSignature()));
    return rows;
}

} // namespace TestSupport
