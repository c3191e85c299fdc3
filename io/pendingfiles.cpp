// File, export and recovery commands that are not built into this version yet. Each one tells the
// user so and returns its failure value; none pretends to have done the work.
#include "document/document.h"

namespace Canvas {

QVariantList Document::preflight() const
{
    notAvailableYet();
    return QVariantList();
}

QVariantList Document::compareVersion(const QString &)
{
    notAvailableYet();
    return QVariantList();
}

QString Document::collectProject(const QUrl &)
{
    notAvailableYet();
    return QString();
}

QVariantList Document::recoveries() const
{
    // Nothing writes recovery copies yet, so there is nothing to offer.
    return QVariantList();
}

bool Document::restoreRecovery(const QString &)
{
    notAvailableYet();
    return false;
}

bool Document::openLinked(const QString &)
{
    notAvailableYet();
    return false;
}

bool Document::save(const QUrl &)
{
    emit notice(QStringLiteral("保存できませんでした：このバージョンではまだ保存できません"));
    return false;
}

bool Document::exportImage(const QUrl &, const QString &, int, const QString &)
{
    notAvailableYet();
    return false;
}

bool Document::startExportImage(const QUrl &, const QString &, int, const QString &)
{
    notAvailableYet();
    return false;
}

void Document::cancelExport()
{
    notAvailableYet();
}

int Document::importImages(const QVariantList &)
{
    notAvailableYet();
    return 0;
}

bool Document::placeImage(const QUrl &, const QString &)
{
    notAvailableYet();
    return false;
}

bool Document::pasteImage(const QImage &, const QString &)
{
    notAvailableYet();
    return false;
}

bool Document::pasteFromClipboard()
{
    notAvailableYet();
    return false;
}

void Document::copyToClipboard(bool)
{
    notAvailableYet();
}

void Document::revealFile() const
{
    notAvailableYet();
}

bool Document::setProofProfile(const QUrl &)
{
    notAvailableYet();
    return false;
}

bool Document::open(const QUrl &)
{
    emit notice(QStringLiteral("開けませんでした：このバージョンではまだファイルを開けません"));
    return false;
}

bool Document::autosave()
{
    if (revision == savedRevision || brushStroke.isActive() || liquifyActive || !moveLayerId.isEmpty()
        || previewBackup || compoundDepth > 0 || revision == autosavedRevision)
        return true;
    // Recovery copies need the project file writer, which this version does not have yet; say so
    // once instead of on every tick.
    static bool told = false;
    if (!told) {
        told = true;
        emit notice(QStringLiteral("自動復旧の保存はまだ使えません。作業内容にご注意ください。"));
    }
    return false;
}

} // namespace Canvas
