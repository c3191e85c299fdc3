#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace Canvas {

// A list model over QVariant rows. A QML delegate reads its row as `modelData`. Replacing the rows
// announces only what differs, so delegates keep their state across rebuilds.
class VariantListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int RowRole = Qt::UserRole + 1;

    explicit VariantListModel(QObject *parent = nullptr);
    ~VariantListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(const QVariantList &rows);
    const QVariantList &rows() const { return m_rows; }

private:
    QVariantList m_rows;
};

} // namespace Canvas
