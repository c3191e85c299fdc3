/*
 * Holds a flat list of variants for views, comparing old and new rows by position: setRows
 * rewrites differing rows in place, then trims or extends the tail.
 */
#include "document/variantlistmodel.h"

namespace Canvas {

VariantListModel::VariantListModel(QObject *parent) : QAbstractListModel(parent) {}

VariantListModel::~VariantListModel() = default;

int VariantListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and rows here have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant VariantListModel::data(const QModelIndex &index, int role) const
{
    if (role != RowRole || !index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    return m_rows.at(index.row());
}

QHash<int, QByteArray> VariantListModel::roleNames() const
{
    return {{RowRole, QByteArrayLiteral("modelData")}};
}

void VariantListModel::setRows(const QVariantList &rows)
{
    const int oldCount = int(m_rows.size());
    const int newCount = int(rows.size());
    const int common = std::min(oldCount, newCount);
    // Turning [a, b] into [x, a, b] reports rows 0 and 1 as changed and row 2 as inserted.
    for (int r = 0; r < common; ++r) {
        if (m_rows.at(r) != rows.at(r)) {
            // Stored before the signal, since views may call data() while handling it.
            m_rows[r] = rows.at(r);
            const QModelIndex at = index(r, 0);
            emit dataChanged(at, at, {RowRole});
        }
    }
    if (newCount < oldCount) {
        // Both bounds are inclusive: going from 5 rows to 3 removes rows 3 to 4.
        beginRemoveRows(QModelIndex(), newCount, oldCount - 1);
        m_rows.erase(m_rows.begin() + newCount, m_rows.end());
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows(QModelIndex(), oldCount, newCount - 1);
        for (int r = oldCount; r < newCount; ++r)
            m_rows.append(rows.at(r));
        endInsertRows();
    }
}

} // namespace Canvas
