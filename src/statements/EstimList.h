#pragma once

// The model of the statement list: the rows of the estimation dataset with
// four values of the window's own after them (the selection and payment
// flags, the amount paid and the amount carried over). Those live in the
// model only and are emptied whenever the dataset is read again.

#include <QAbstractTableModel>
#include <QVariant>

#include <vector>

namespace kest::statements {

class EstimListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    /// The added columns, after the dataset's own.
    enum Extra { Valider = 0, WePay, PayAmount, PostponeAmount, ExtraCount };
    static QString extraField(int extra);

    explicit EstimListModel(QAbstractItemModel *source, QObject *parent = nullptr);

    QAbstractItemModel *source() const { return m_source; }
    /// The model column of an added column.
    int extraColumn(int extra) const;

    bool valider(int row) const;
    bool wePay(int row) const;
    /// Empty (an invalid QVariant) or a double.
    QVariant payAmount(int row) const;
    QVariant postponeAmount(int row) const;
    void setValider(int row, bool on);
    void setWePay(int row, bool on);
    void setPayAmount(int row, const QVariant &amount);
    void setPostponeAmount(int row, const QVariant &amount);
    /// Unchecks both flags of every row and empties both amounts.
    void clearAll();
    /// Changes between the two calls reach the views as one change at the end
    /// (the grid's updates suspended while many rows change).
    void beginUpdate();
    void endUpdate();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    /// Only the two flags take a value from a view; the dataset's own columns are read-only.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

Q_SIGNALS:
    /// A flag changed through a view (a click in the grid), not through the setters.
    void flagEdited(int row, int extra);

private:
    struct Values {
        bool valider = false;
        bool wePay = false;
        QVariant pay;
        QVariant postpone;
    };
    void resize();
    void changed(int row, int extra);

    QAbstractItemModel *m_source;
    std::vector<Values> m_values;
    int m_updating = 0;
    bool m_pending = false;
};

} // namespace kest::statements
