#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QHash>
#include <QImage>
#include <QList>
#include <QLockFile>
#include <QMap>
#include <QPoint>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace Canvas {

// On-disk store for the images of old undo states. An image is cut into tiles of at most
// 256 x 256 pixels; each tile file is named by the SHA-256 of its raw pixel bytes and holds them
// zlib-compressed, so equal tiles of any images are written once. Spilled images are referenced
// from history states through shared handles; a tile file lives as long as some handle needs it,
// and the session folder as long as the store or any tile. GUI thread only (the tiles of one
// image are hashed, compressed and checked on the thread pool).
class HistoryTiles {
public:
    struct State;

    // One tile file.
    struct Blob {
        std::shared_ptr<State> store; // keeps the session folder alive while the tile exists
        QByteArray rawHash;           // SHA-256 of the raw pixel bytes
        QByteArray fileHash;          // SHA-256 of the whole file content
        QString path;
        qint64 bytes = 0; // length of the file content

        // Deletes the file; a file that cannot be deleted stays counted and is retried later.
        ~Blob();
    };

    // One spilled image: everything needed to rebuild it, with its tiles in row-major order.
    struct Image {
        QSize size;
        int format = 0;
        int depth = 0;
        int dotsPerMeterX = 0;
        int dotsPerMeterY = 0;
        double devicePixelRatio = 1.0;
        QPoint offset;
        QColorSpace colorSpace;
        QList<QRgb> colorTable;
        QMap<QString, QString> text;
        QList<std::shared_ptr<Blob>> tiles;
    };

    // Shared by the store and every tile. The lock is declared after the folder, so it is
    // released before the folder is removed.
    struct State {
        std::unique_ptr<QTemporaryDir> sessionFolder;
        std::unique_ptr<QLockFile> sessionLock;
        QHash<QByteArray, std::weak_ptr<Blob>> tileIndex;
        QHash<qint64, std::weak_ptr<Image>> imageIndex;
        QHash<QString, qint64> pendingDeletions;
        qint64 diskBytes = 0;
        qint64 diskLimit = 0;
        QString error;
    };

    static constexpr int kTileSide = 256;
    static constexpr int kMaxSide = 16384;
    // The longest tile file accepted on reading: a 1 MiB raw tile plus compression overhead.
    static constexpr qint64 kMaxTileFile = 1052672;

    // Creates the session folder "session-XXXXXX" under root (after sweeping the folders of ended
    // processes); a failure only sets error().
    HistoryTiles(const QString &root, qint64 diskLimit);
    ~HistoryTiles();
    HistoryTiles(const HistoryTiles &) = delete;
    HistoryTiles &operator=(const HistoryTiles &) = delete;

    // Whether spillImage can store this image at all (side and bits per pixel); a null image counts
    // as storable.
    static bool supportsImage(const QImage &image);

    // Stores the image; a null handle on failure (error set when given). A null image gives a null
    // handle without an error.
    std::shared_ptr<Image> spillImage(const QImage &image, QString *error = nullptr);
    // Rebuilds an image from its record and tile files alone, checking every tile. A null handle
    // gives a null image. On failure out is untouched and error says why.
    static bool restoreImage(const std::shared_ptr<Image> &handle, QImage &out, QString *error = nullptr);

    qint64 diskBytes() const;
    qint64 diskLimit() const;
    void setDiskLimit(qint64 bytes);
    QString error() const;
    // The session folder; empty when there is no valid one.
    QString directory() const;
    // Retries failed deletions and forgets index entries whose records are gone.
    void purgeDeadTiles();

private:
    std::shared_ptr<State> m_state;
};

// Removes the session folders under root whose owning process has ended: only real folders lying
// directly in root, holding this store's format file, whose session lock can be taken.
void sweepStaleSessions(const QString &root);

} // namespace Canvas
