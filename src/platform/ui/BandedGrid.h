#pragma once

#include "DataGrid.h"

namespace kest::ui {

/// A grid whose columns sit under bands: captions spanning the columns of
/// a group ("Droits étrangers" over ETDEP … ETLicences).
class BandedGrid : public DataGrid
{
    Q_OBJECT
public:
    struct Band {
        QString name;
        QString caption;
        QStringList fields;
        bool visible = true;
    };

    explicit BandedGrid(QWidget *parent = nullptr);
    ~BandedGrid() override;

    /// Sets the bands, left to right; their columns are placed in this order.
    void setBands(const QList<Band> &bands);
    QList<Band> bands() const { return m_bands; }
    /// A hidden band hides its columns.
    void setBandVisible(const QString &name, bool visible);
    bool isBandVisible(const QString &name) const;
    void setBandCaption(const QString &name, const QString &caption);
    /// The band a field sits in; empty when none.
    QString bandOf(const QString &field) const;

private:
    class BandHeader;
    int bandIndex(const QString &name) const;
    BandHeader *m_header;
    QList<Band> m_bands;
};

} // namespace kest::ui
