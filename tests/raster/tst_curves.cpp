/*
 * Checks how curve points are read from loosely typed values and how the curve through them is
 * evaluated. parseCurvePoints() is tested by the number of points it returns, where 0 means the
 * input was refused. Fx::curveValue() is tested on point lists built directly, first at single
 * positions and then by dense sampling for direction and range. The tests share no state; each
 * takes its rows from the _data slot of the same name.
 */
#include "raster/curves.h"

#include <QJsonArray>
#include <QTest>

using namespace Canvas;

// Lets addColumn() and QFETCH carry point lists, which travel through the meta-type system.
Q_DECLARE_METATYPE(QList<QPointF>)

namespace {

// The explicit QVariant keeps each pair as one nested element; appending the bare QVariantList
// would pick the overload that joins lists and flatten the pairs.
QVariantList pairs(std::initializer_list<std::pair<QVariant, QVariant>> values)
{
    QVariantList list;
    for (const auto &[x, y] : values)
        list.append(QVariant(QVariantList{x, y}));
    return list;
}

// Spreads x evenly from 0 to 1 with valid y values, so only the number of points can cause a
// refusal. Needs a count of at least 2, as one point would divide by zero.
QVariantList evenPoints(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(QVariant(QVariantList{double(i) / (count - 1), 0.5}));
    return list;
}

} // namespace

class TestCurves : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void values_data();
    void values();
    void monotone_data();
    void monotone();
};

void TestCurves::parse_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("count");
    QTest::newRow("two points") << QVariant(pairs({{0, 0}, {1, 1}})) << 2;
    QTest::newRow("x not increasing") << QVariant(pairs({{0, 0}, {0.5, 0.7}, {0.5, 0.8}, {1, 1}})) << 0;
    QTest::newRow("x decreasing") << QVariant(pairs({{0.6, 0}, {0.5, 0.7}})) << 0;
    QTest::newRow("16 points") << QVariant(evenPoints(16)) << 16;
    QTest::newRow("17 points") << QVariant(evenPoints(17)) << 0;
    QTest::newRow("a single point") << QVariant(pairs({{0.5, 0.5}})) << 0;
    QTest::newRow("y above 1") << QVariant(pairs({{0, 0}, {1, 1.2}})) << 0;
    QTest::newRow("x below 0") << QVariant(pairs({{-0.1, 0}, {1, 1}})) << 0;
    QTest::newRow("not a number") << QVariant(pairs({{0, 0}, {1, qQNaN()}})) << 0;
    // One bad element refuses the whole list, although the second pair is valid.
    QTest::newRow("three numbers") << QVariant(QVariantList{QVariantList{0, 0, 0}, QVariantList{1, 1}}) << 0;
    QTest::newRow("element not a list") << QVariant(QVariantList{0.5, QVariantList{1, 1}}) << 0;
    QTest::newRow("numeric text converts") << QVariant(pairs({{"0", "0.25"}, {"1", 1}})) << 2;
    QTest::newRow("text that does not convert counts as 0") << QVariant(pairs({{"left", 0.3}, {1, 1}})) << 2;
    QTest::newRow("not a list") << QVariant(QStringLiteral("curve")) << 0;
    QTest::newRow("JSON array") << QVariant(QJsonArray{QJsonArray{0, 0.1}, QJsonArray{1, 0.9}}) << 2;
}

void TestCurves::parse()
{
    QFETCH(QVariant, value);
    QFETCH(int, count);
    const QList<QPointF> points = parseCurvePoints(value);
    QCOMPARE(points.size(), count);
    // The tags must match those in parse_data() letter for letter; after a rename on one side the
    // extra check would silently stop running. first() is reached only once the count has been
    // confirmed.
    if (QTest::currentDataTag() == QByteArray("text that does not convert counts as 0"))
        QCOMPARE(points.first(), QPointF(0, 0.3));
    if (QTest::currentDataTag() == QByteArray("numeric text converts"))
        QCOMPARE(points.first(), QPointF(0, 0.25));
}

void TestCurves::values_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    const QList<QPointF> identity{{0, 0}, {1, 1}};
    const QList<QPointF> lifted{{0, 0}, {0.5, 0.8}, {1, 1}};
    QTest::newRow("identity at 0.3") << identity << 0.3 << 0.3;
    QTest::newRow("identity at 0.77") << identity << 0.77 << 0.77;
    QTest::newRow("through a point") << lifted << 0.5 << 0.8;
    // Outside the points the curve holds the y of the nearest end: 0.4 below x = 0.2, and 0.6
    // above x = 0.8 in the next row.
    QTest::newRow("below the first x") << QList<QPointF>{{0.2, 0.4}, {1, 1}} << 0.1 << 0.4;
    QTest::newRow("above the last x") << QList<QPointF>{{0, 0.1}, {0.8, 0.6}} << 0.95 << 0.6;
    // Fewer than two points define no curve, so x comes back unchanged, even 1.7 in the row
    // further down.
    QTest::newRow("no points give x") << QList<QPointF>() << 0.42 << 0.42;
    QTest::newRow("one point gives x") << QList<QPointF>{{0.5, 0.9}} << 0.42 << 0.42;
    QTest::newRow("x outside 0..1 is not clamped for one point") << QList<QPointF>{{0.5, 0.9}} << 1.7 << 1.7;
    QTest::newRow("flat segment stays flat") << QList<QPointF>{{0, 0.2}, {0.4, 0.2}, {1, 1}} << 0.3 << 0.2;
}

void TestCurves::values()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(double, x);
    QFETCH(double, expected);
    // On failure the value is printed with 17 digits, enough to tell any two doubles apart.
    QVERIFY2(qAbs(Fx::curveValue(points, x) - expected) < 1e-12,
             qPrintable(QString::number(Fx::curveValue(points, x), 'g', 17)));
}

// Between points the curve never overshoots: it follows the direction of the data everywhere.
void TestCurves::monotone_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::newRow("lifted middle") << QList<QPointF>{{0, 0}, {0.5, 0.8}, {1, 1}};
    QTest::newRow("steep start") << QList<QPointF>{{0, 0}, {0.1, 0.9}, {0.2, 0.95}, {1, 1}};
    QTest::newRow("step") << QList<QPointF>{{0, 0}, {0.45, 0.02}, {0.55, 0.98}, {1, 1}};
    QTest::newRow("falling") << QList<QPointF>{{0, 1}, {0.3, 0.9}, {0.35, 0.1}, {1, 0}};
    QTest::newRow("plateau") << QList<QPointF>{{0, 0}, {0.3, 0.5}, {0.6, 0.5}, {1, 1}};
}

void TestCurves::monotone()
{
    QFETCH(QList<QPointF>, points);
    // The end points decide the direction, so every row's y values must run one way throughout,
    // with equal neighbours allowed.
    const bool rising = points.last().y() >= points.first().y();
    double previous = Fx::curveValue(points, 0);
    // Steps of 0.0005 put about 200 samples into the steep part of the "step" row, from 0.45 to
    // 0.55, where an overshoot would be most likely. The 1e-12 margin absorbs rounding.
    for (int i = 1; i <= 2000; ++i) {
        const double v = Fx::curveValue(points, i / 2000.0);
        QVERIFY2(rising ? v >= previous - 1e-12 : v <= previous + 1e-12, qPrintable(QString::number(i)));
        QVERIFY(v >= -1e-12 && v <= 1 + 1e-12);
        previous = v;
    }
    // A smooth curve could keep its direction and still miss the data, so each given point must
    // also be hit.
    for (const QPointF &p : points)
        QVERIFY(qAbs(Fx::curveValue(points, p.x()) - p.y()) < 1e-12);
}

QTEST_GUILESS_MAIN(TestCurves)
#include "tst_curves.moc"
