#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>

namespace TestSupport {

// Records every signal an object emits, in order, with its arguments. One recorder serves all of
// an object's signals, so tests can compare whole emission sequences.
class SignalRecorder : public QObject {
public:
    struct Emission {
        QByteArray name;
        QVariantList arguments;
    };

    explicit SignalRecorder(QObject *target);

    QList<Emission> emissions() const { return m_emissions; }
    // The signal names in emission order.
    QStringList names() const;
    // The emissions of one signal.
    QList<QVariantList> argumentsOf(const QByteArray &name) const;
    int count(const QByteArray &name) const { return int(argumentsOf(name).size()); }
    // The first argument of each emission of one signal as text (the document's notices).
    QStringList textsOf(const QByteArray &name) const;
    void clear() { m_emissions.clear(); }

    int qt_metacall(QMetaObject::Call call, int id, void **arguments) override;

private:
    QObject *m_target;
    QList<int> m_signalIndexes;
    QList<Emission> m_emissions;
};

} // namespace TestSupport
