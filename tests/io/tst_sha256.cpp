/*
 * Checks the incremental Sha256 class against known digests and against Qt's own hash. Each row
 * gives data, a piece size and the expected hex; the data goes through hex(), digest() and
 * digestOf(), which must agree. A last test fixes that an object yields its result once.
 */
#include "io/sha256.h"

#include <QCryptographicHash>
#include <QTest>

using Canvas::Sha256;

class TestSha256 : public QObject
{
    Q_OBJECT

private slots:
    void digests_data();
    void digests();
    void finishedHashGivesNothingMore();
};

void TestSha256::digests_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("piece"); // bytes per add(); 0 = all at once
    QTest::addColumn<QByteArray>("expectedHex");

    QTest::newRow("empty") << QByteArray() << 0
                           << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc") << 0
                         << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The 56 bytes leave no room in a 64-byte block for the padding byte and eight length bytes,
    // so a second block is needed.
    QTest::newRow("two blocks, byte by byte")
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq") << 1
        << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 4099 is 64 × 64 + 3, so every piece starts three bytes further into a block than the one
    // before.
    QTest::newRow("a million 'a' in uneven pieces") << QByteArray(1000000, 'a') << 4099
                                                    << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    QByteArray bytes(70000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 7));
    QTest::newRow("all byte values, rows of 257")
        << bytes << 257 << QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

void TestSha256::digests()
{
    QFETCH(QByteArray, data);
    QFETCH(int, piece);
    QFETCH(QByteArray, expectedHex);
    const QByteArray expected = QByteArray::fromHex(expectedHex);

    const auto feed = [&](Sha256 &hash) {
        if (piece == 0) {
            hash.add(data);
            return;
        }
        // mid() cuts the last piece short: after 243 pieces of 4099, a million bytes leave 3943.
        for (qsizetype at = 0; at < data.size(); at += piece)
            hash.add(QByteArrayView(data).mid(at, piece));
    };
    Sha256 forHex;
    feed(forHex);
    QCOMPARE(forHex.hex(), expectedHex);
    // A fresh object, because hex() has already finished the other one.
    Sha256 forDigest;
    feed(forDigest);
    QCOMPARE(forDigest.digest(), expected);
    QCOMPARE(Sha256::digestOf(data), expected);
}

void TestSha256::finishedHashGivesNothingMore()
{
    Sha256 hash;
    hash.add("abc");
    QCOMPARE(hash.digest().size(), 32);
    // A second result would be of a finished context: empty, which matches no stored digest.
    QVERIFY(hash.digest().isEmpty());
    QVERIFY(hash.hex().isEmpty());
}

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
