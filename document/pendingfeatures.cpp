// Commands whose features are not built into this version yet. Each one tells the user so and
// returns its failure value; none pretends to have done the work.
#include "document/document.h"

namespace Canvas {




















// Answers a range of editing commands with a notice and an empty or negative result. Arguments are
// left unnamed because none is read, and no layer, selection or history is touched. The methods
// share no state and need no call order; the commands all go through notAvailableYet, while
// savedActions returns quietly.
bool Document::modifySelection(const QString &, int)
{
    notAvailableYet();
    return false;
}

bool Document::selectColorRange(const QVariantMap &)
{
    notAvailableYet();
    return false;
}

bool Document::refineSelection(const QVariantMap &)
{
    notAvailableYet();
    return false;
}

void Document::endRefine()
{
    notAvailableYet();
}

bool Document::decontaminateEdges(const QString &, int, double)
{
    notAvailableYet();
    return false;
}






bool Document::expandCanvas(int, int, int, int, bool)
{
    notAvailableYet();
    return false;
}

QString Document::harmonizeLayer(const QString &, double, bool)
{
    notAvailableYet();
    return QString();
}

QVariantMap Document::interpretText(const QString &) const
{
    notAvailableYet();
    return QVariantMap();
}

int Document::applyTextOps(const QVariantList &)
{
    notAvailableYet();
    return 0;
}

// With no return value, the notice is the only sign the caller's user gets; stopRecording answers
// with an empty list whether or not this was called.
void Document::startRecording()
{
    notAvailableYet();
}

QVariantList Document::stopRecording()
{
    notAvailableYet();
    return QVariantList();
}

bool Document::saveAction(const QString &, const QVariantList &)
{
    notAvailableYet();
    return false;
}

void Document::removeAction(const QString &)
{
    notAvailableYet();
}

int Document::playAction(const QVariantList &)
{
    notAvailableYet();
    return 0;
}

QVariantMap Document::runBatch(const QVariantList &, const QString &, const QString &, const QString &, int, bool)
{
    notAvailableYet();
    return QVariantMap();
}

// Returns -1, where the other int commands here return 0.
int Document::addArtboard(const QString &, const QRect &)
{
    notAvailableYet();
    return -1;
}

bool Document::removeArtboard(int)
{
    notAvailableYet();
    return false;
}

void Document::selectArtboard(int)
{
    notAvailableYet();
}

int Document::exportArtboards(const QString &, const QString &, int)
{
    notAvailableYet();
    return 0;
}

bool Document::pathToSelection(const QString &)
{
    notAvailableYet();
    return false;
}

bool Document::strokePath(const QColor &, double)
{
    notAvailableYet();
    return false;
}

bool Document::fillPath(const QColor &)
{
    notAvailableYet();
    return false;
}

QString Document::pathToShapeLayer(const QColor &, const QColor &, double)
{
    notAvailableYet();
    return QString();
}

bool Document::selectionToPath()
{
    notAvailableYet();
    return false;
}

// Const so that interpretText, itself const, can call it. The cast serves only to emit the signal,
// which is not const; no member is changed here.
void Document::notAvailableYet() const
{
    emit const_cast<Document *>(this)->notice(QStringLiteral("この機能は、このバージョンではまだ使えません"));
}

// Emits no notice, so merely reading the list does not show the user a message.
QVariantList Document::savedActions() const
{
    return {};
}

} // namespace Canvas
