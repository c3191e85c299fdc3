/*
 * Listens to an object's signals without a slot for each: the constructor connects every signal to
 * a slot number that no real method has, and qt_metacall turns that number back into the signal
 * and stores its name and arguments. The query methods filter that one list.
 */
#include "support/signalrecorder.h"

#include <QMetaMethod>

namespace TestSupport {

SignalRecorder::SignalRecorder(QObject *target) : m_target(target)
{
    const QMetaObject *meta = target->metaObject();
    // Only the target class's own signals, not QObject's destroyed/objectNameChanged.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() != QMetaMethod::Signal)
            continue;
        // Taken before the append, so the signal at position n gets QObject's method count plus n.
        const int slot = QObject::staticMetaObject.methodCount() + int(m_signalIndexes.size());
        m_signalIndexes.append(i);
        QMetaObject::connect(target, i, this, slot, Qt::DirectConnection);
    }
}

QStringList SignalRecorder::names() const
{
    QStringList result;
    for (const Emission &e : m_emissions)
        result.append(QString::fromLatin1(e.name));
    return result;
}

QStringList SignalRecorder::textsOf(const QByteArray &name) const
{
    QStringList texts;
    for (const QVariantList &arguments : argumentsOf(name))
        texts.append(arguments.value(0).toString());
    return texts;
}

QList<QVariantList> SignalRecorder::argumentsOf(const QByteArray &name) const
{
    QList<QVariantList> result;
    for (const Emission &e : m_emissions)
        if (e.name == name)
            result.append(e.arguments);
    return result;
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void **arguments)
{
    // QObject subtracts its own method count, which leaves the position in m_signalIndexes.
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < m_signalIndexes.size()) {
        const QMetaMethod method = m_target->metaObject()->method(m_signalIndexes.at(id));
        Emission emission{method.name(), {}};
        // arguments[0] is the place for a return value, so parameter p lies at p + 1.
        for (int p = 0; p < method.parameterCount(); ++p)
            emission.arguments.append(QVariant(method.parameterMetaType(p), arguments[p + 1]));
        m_emissions.append(emission);
    }
    return -1;
}

} // namespace TestSupport
