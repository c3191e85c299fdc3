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

} // namespace Canvas
