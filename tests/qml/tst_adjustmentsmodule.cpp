// The adjustment dialog's JavaScript rules (qml/adjustments.mjs) in a plain script engine, against
// the raster engine: the curve editor must draw the curve the engine applies, and the dialog must
// drop exactly the stored curve channels the engine ignores.
#include "raster/curves.h"

#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QPointF>
#include <QTest>
#include <QVariant>
#include <QVariantList>

#include <cmath>
#include <limits>

namespace {

// Runs the same input through a script function and its C++ counterpart and compares the results,
// so no expected values are written down here. The helpers build the inputs: point lists for
// curveValue, which must agree within 1e-9, and loose variants for readCurve, which must accept
// and reject the same channels as the engine's parser. Qt Test calls initTestCase first, and the
// module it loads serves both tests.
QJSValue pointsValue(QJSEngine &engine, const QList<QPointF> &points)
{
    QJSValue list = engine.newArray(quint32(points.size()));
    for (qsizetype i = 0; i < points.size(); ++i) {
        QJSValue pair = engine.newArray(2);
        pair.setProperty(0, points.at(i).x());
        pair.setProperty(1, points.at(i).y());
        list.setProperty(quint32(i), pair);
    }
    return list;
}

// Lists become script arrays all the way down; numbers and texts stay as they are.
QJSValue scriptValue(QJSEngine &engine, const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        QJSValue array = engine.newArray(quint32(list.size()));
        for (qsizetype i = 0; i < list.size(); ++i)
            array.setProperty(quint32(i), scriptValue(engine, list.at(i)));
        return array;
    }
    // Text has to arrive as text, or the "not a list" row would reach readCurve as a number.
    if (value.typeId() == QMetaType::QString)
        return QJSValue(value.toString());
    // Integers and doubles both become script numbers, and NaN stays NaN, which the "not finite"
    // row needs.
    return QJSValue(value.toDouble());
}

// Needs a count of at least 2, since the step is 1 / (count - 1). With 16 points x runs 0, 1/15,
// ... 1, and y stays between 0.05 and 0.95 while it turns three times.
QList<QPointF> wave(int count)
{
    QList<QPointF> points;
    for (int i = 0; i < count; ++i) {
        const double x = double(i) / (count - 1);
        points.append(QPointF(x, 0.5 + 0.45 * std::sin(9.0 * x)));
    }
    return points;
}

QVariantList pairs(std::initializer_list<std::pair<double, double>> list)
{
    QVariantList result;
    // The explicit QVariant keeps each pair as one nested element. Appending a bare QVariantList
    // would pick the overload that joins lists and flatten the pairs into single numbers.
    for (const auto &[x, y] : list)
        result.append(QVariant(QVariantList{x, y}));
    return result;
}

} // namespace

class AdjustmentsModuleTest : public QObject {
    Q_OBJECT

    QJSEngine m_engine;
    // Declared after the engine, so it is released before the engine that owns its value.
    QJSValue m_module;

    QJSValue function(const char *name) const { return m_module.property(QString::fromLatin1(name)); }

private slots:
    void initTestCase()
    {
        // A module that fails to load comes back as an error value, not as an exception. A failed
        // check here makes Qt Test skip the test functions.
        m_module = m_engine.importModule(QStringLiteral(":/qml/adjustments.mjs"));
        QVERIFY2(!m_module.isError(), qPrintable(m_module.toString()));
        QVERIFY(function("curveValue").isCallable());
        QVERIFY(function("readCurve").isCallable());
    }

    void curveMatchesEngine_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::newRow("identity") << QList<QPointF>{{0, 0}, {1, 1}};
        // Points that stop short of 0 and 1 make the samples below 0.2 and above 0.8 test the ends
        // of the curve.
        QTest::newRow("two inner points, flat outside") << QList<QPointF>{{0.2, 0.1}, {0.8, 0.9}};
        QTest::newRow("falling") << QList<QPointF>{{0, 1}, {1, 0}};
        QTest::newRow("sixteen points") << wave(16);
        QTest::newRow("flat segment") << QList<QPointF>{{0, 0}, {0.3, 0.5}, {0.6, 0.5}, {1, 1}};
        // The slopes are 0.2, then 16, then about 0.22, so the tangents at the two inner points
        // sit between very unequal segments.
        QTest::newRow("steep neighbours scale the tangents")
            << QList<QPointF>{{0, 0}, {0.5, 0.1}, {0.55, 0.9}, {1, 1}};
        QTest::newRow("steep rise after a gentle one")
            << QList<QPointF>{{0, 0}, {0.4, 0.05}, {0.42, 0.6}, {0.44, 0.95}, {1, 1}};
        QTest::newRow("up and down") << QList<QPointF>{{0, 0.2}, {0.3, 0.9}, {0.7, 0.1}, {1, 0.8}};
        QTest::newRow("S curve") << QList<QPointF>{{0, 0}, {0.25, 0.15}, {0.75, 0.85}, {1, 1}};
    }

    // Sampled from left of the first to right of the last point, on and between the points.
    void curveMatchesEngine()
    {
        QFETCH(QList<QPointF>, points);
        const QJSValue curve = function("curveValue");
        const QJSValue list = pointsValue(m_engine, points);
        QList<double> xs;
        // Covers -0.0997 to 1.1003 in steps of 0.001. The offset keeps these samples off round
        // values such as 0.2; the exact x of each point is added below.
        for (int i = -100; i <= 1100; ++i)
            xs.append(i / 1000.0 + 0.0003);
        for (const QPointF &p : points)
            xs.append(p.x());
        for (double x : xs) {
            const QJSValue result = curve.call({list, x});
            QVERIFY2(!result.isError(), qPrintable(result.toString()));
            const double expected = Canvas::Fx::curveValue(points, x);
            // A script result that is not a number turns into NaN, and the comparison with NaN is
            // false, so it fails here too.
            QVERIFY2(std::abs(result.toNumber() - expected) <= 1e-9,
                     qPrintable(QStringLiteral("x %1: script %2, engine %3")
                                    .arg(x, 0, 'g', 17)
                                    .arg(result.toNumber(), 0, 'g', 17)
                                    .arg(expected, 0, 'g', 17)));
        }
    }

    // The rows carry no expected outcome; the row name only tells what is special about the
    // channel.
    void readCurveMatchesEngine_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::addColumn<QVariant>("channel");
        QTest::newRow("two points") << QVariant(pairs({{0, 0}, {1, 1}}));
        QTest::newRow("four points") << QVariant(pairs({{0, 0.1}, {0.3, 0.4}, {0.6, 0.5}, {1, 0.9}}));
        QTest::newRow("one point") << QVariant(pairs({{0.5, 0.5}}));
        QTest::newRow("x not increasing") << QVariant(pairs({{0, 0}, {0.5, 0.6}, {0.5, 0.7}, {1, 1}}));
        QTest::newRow("x falling") << QVariant(pairs({{0, 0}, {0.6, 0.6}, {0.4, 0.7}, {1, 1}}));
        QTest::newRow("y above 1") << QVariant(pairs({{0, 0}, {1, 1.2}}));
        QTest::newRow("x below 0") << QVariant(pairs({{-0.1, 0}, {1, 1}}));
        QTest::newRow("not finite") << QVariant(pairs({{0, 0}, {0.5, nan}, {1, 1}}));
        QVariantList seventeen;
        // Sixteenths are exact in binary, so x and y run from 0 to exactly 1 and only the number
        // of points is unusual.
        for (int i = 0; i < 17; ++i)
            seventeen.append(QVariant(QVariantList{i / 16.0, i / 16.0}));
        QTest::newRow("seventeen points") << QVariant(seventeen);
        // The first sixteen of the same points, ending at 15/16 = 0.9375, so the two rows differ
        // by one point.
        QVariantList sixteen = seventeen.mid(0, 16);
        QTest::newRow("sixteen points") << QVariant(sixteen);
        QTest::newRow("a pair of three") << QVariant(QVariantList{QVariantList{0, 0, 0}, QVariantList{1, 1}});
        QTest::newRow("not a list") << QVariant(QStringLiteral("0,0 1,1"));
    }

    // The dialog keeps a stored channel exactly when the engine uses it.
    void readCurveMatchesEngine()
    {
        QFETCH(QVariant, channel);
        const QList<QPointF> parsed = Canvas::parseCurvePoints(channel);
        const QJSValue read = function("readCurve").call({scriptValue(m_engine, channel)});
        QVERIFY2(!read.isError(), qPrintable(read.toString()));
        // The two sides say "rejected" differently: the script returns null, the engine an empty
        // list.
        QCOMPARE(read.isNull(), parsed.isEmpty());
        if (parsed.isEmpty())
            return;
        // Checked before the loop, which only walks the engine's points and would miss extra ones
        // from the script.
        QCOMPARE(read.property(QStringLiteral("length")).toInt(), parsed.size());
        for (qsizetype i = 0; i < parsed.size(); ++i) {
            const QJSValue pair = read.property(quint32(i));
            QCOMPARE(pair.property(0).toNumber(), parsed.at(i).x());
            QCOMPARE(pair.property(1).toNumber(), parsed.at(i).y());
        }
    }
};

// Creates a QCoreApplication, which QJSEngine needs, without requiring a display.
QTEST_GUILESS_MAIN(AdjustmentsModuleTest)

#include "tst_adjustmentsmodule.moc"
