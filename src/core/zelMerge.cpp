/*
 * Merges several database rows into one that the user picks. AskMerge checks the id list, loads
 * the candidates through a MergeDatabase and gets the kept id from a TFMerge window or, in
 * scripted runs, from a dialog choice. Only then does it start a transaction, in which the
 * callback, the filling of the kept row and the delete statement run in that order before the
 * commit. MergeIntoKept does the filling on plain records, without touching the database.
 */
#include "zelMerge.h"

#include "core/DataModule.h"

#include "l10n/LanguageManager.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ModelFields.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>

namespace kest {

Q_LOGGING_CATEGORY(lcMerge, "kest.merge")

namespace {

const QString kPlaceKey = QStringLiteral("Software\\Zel\\DiDedi\\zelMerge");

// Accepts integers separated by commas, with a minus sign and white space allowed: "12, -7,30"
// passes, while an empty list, "12," and "12 7" do not. The size of the numbers is not checked.
bool isIdList(const QString &list)
{
    static const QRegularExpression ids(QStringLiteral("^\\s*-?\\d+(\\s*,\\s*-?\\d+)*\\s*$"));
    return ids.match(list).hasMatch();
}


QString candidateLabel(const QAbstractItemModel *m, int row)
{
    QStringList parts;
    for (int c = 0; c < m->columnCount(); ++c)
        parts.append(m->index(row, c).data(Qt::DisplayRole).toString());
    return parts.join(QStringLiteral(" - "));
}

} // namespace

// Rows are taken in order and a filled field no longer counts as empty, so the earliest usable
// value wins. With a kept text "" and others holding NULL, "Lyon" and "Paris", the NULL is
// skipped, "Lyon" is taken and "Paris" finds the field full. An integer 0 is a value, not a gap,
// and stays.
bool MergeIntoKept(MergeRecord &kept, const QList<MergeRecord> &others)
{
    bool changed = false;
    for (const MergeRecord &other : others) {
        for (MergeField &field : kept) {
            const MergeField *from = nullptr;
            // Fields are matched by name, not position, so the two statements may order their
            // columns differently; a field the other row lacks is skipped.
            for (const MergeField &o : other)
                if (o.name.compare(field.name, Qt::CaseInsensitive) == 0)
                    from = &o;
            if (!from || ui::isNull(from->value))
                continue;
            switch (field.type) {
            case MergeFieldType::Text:
                if (!from->value.toString().isEmpty()
                    && (ui::isNull(field.value) || field.value.toString().isEmpty())) {
                    field.value = from->value.toString();
                    changed = true;
                }
                break;
            case MergeFieldType::Integer:
            case MergeFieldType::Date:
            case MergeFieldType::DateTime:
                if (ui::isNull(field.value)) {
                    field.value = from->value;
                    changed = true;
                }
                break;
            case MergeFieldType::SmallInteger:
            case MergeFieldType::Other:
                break;
            }
        }
    }
    return changed;
}

TFMerge::TFMerge(QWidget *owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("FMerge"));
    auto *layout = new QVBoxLayout(this);
    l1 = new QLabel(this);
    l1->setObjectName(QStringLiteral("l1"));
    l1->setWordWrap(true);
    GMerge = new ui::DataGrid(this);
    GMerge->setObjectName(QStringLiteral("GMerge"));
    GMerge->setEditable(false);
    GMerge->view()->setSelectionMode(QAbstractItemView::SingleSelection);
    GMerge->setGroupByBoxVisible(false);
    bMerge = new QPushButton(this);
    bMerge->setObjectName(QStringLiteral("bMerge"));
    bMerge->setDefault(true);
    bCancel = new QPushButton(this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bMerge);
    buttons->addWidget(bCancel);
    layout->addWidget(l1);
    layout->addWidget(GMerge, 1);
    layout->addLayout(buttons);
    connect(bMerge, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(560, 360);
    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    // Read after resize, so 560 × 360 applies only until a saved geometry exists.
    registry::RegistryKey place(kPlaceKey, false);
    if (place.isOpen() && place.valueExists(QStringLiteral("Geometry")))
        restoreGeometry(place.readBinary(QStringLiteral("Geometry")));
}

TFMerge::~TFMerge()
{
    // Runs however the window was closed, so the geometry is saved after a cancel too.
    registry::RegistryKey place(kPlaceKey, true);
    place.writeBinary(QStringLiteral("Geometry"), saveGeometry());
}

void TFMerge::retranslate()
{
    setWindowTitle(FormText(QStringLiteral("TFMerge"), QStringLiteral("TFMerge"), QStringLiteral("Caption"),
                            QStringLiteral("Fusionner...")));
    bMerge->setText(FormText(QStringLiteral("TFMerge"), QStringLiteral("bMerge"), QStringLiteral("Caption"),
                             QStringLiteral("Fusionner")));
    bCancel->setText(FormText(QStringLiteral("TFMerge"), QStringLiteral("bCancel"), QStringLiteral("Caption"),
                              QStringLiteral("Annuler")));
}

void TFMerge::setCandidates(QAbstractItemModel *model)
{
    GMerge->setModel(model);
    GMerge->setKeyField(QStringLiteral("id"));
    GMerge->setColumnAutoWidth(true);
    // Focusing the first row gives focusedId a candidate even when the user accepts without
    // picking one.
    if (model && model->rowCount() > 0)
        GMerge->setFocusedSourceRow(0);
}

int TFMerge::focusedId() const
{
    const QVariant id = GMerge->focusedValue(QStringLiteral("id"));
    return ui::isNull(id) ? -1 : id.toInt();
}

bool AskMerge(MergeDatabase &AConnection, const QString &ACaption, const QString &APrompt, const QString &AList,
              const QString &ACandidatesSQL, const QString &ARowSQL, const QString &AKeepSQL,
              const QString &AOthersSQL, const QString &ADeleteSQL,
              std::function<void(int, const QString &)> AOnMerge)
{
    Q_UNUSED(ARowSQL) // accepted, as callers pass it, and not needed
    // The list becomes part of the statements: only integer ids may go there.
    if (!isIdList(AList)) {
        qCWarning(lcMerge) << "AskMerge: not a list of ids:" << AList;
        return false;
    }
    // Owned here and declared before the window, so the model outlives the grid that shows it.
    std::unique_ptr<QAbstractItemModel> candidates = AConnection.candidates(ACandidatesSQL, AList);
    int keep = -1;
    if (ui::Dialogs::isScripted()) {
        // Scripted runs choose the kept row among the candidates' texts.
        QStringList labels;
        for (int r = 0; r < candidates->rowCount(); ++r)
            labels.append(candidateLabel(candidates.get(), r));
        const int chosen = ui::Dialogs::choose(APrompt, labels, ACaption);
        if (chosen < 0)
            return false;
        // Labels were added in row order, so the chosen position is also the model row that holds
        // the id.
        const int idColumn = ui::fieldColumn(candidates.get(), QStringLiteral("id"));
        keep = candidates->index(chosen, idColumn).data(Qt::EditRole).toInt();
    } else {
        TFMerge window;
        // Set after construction, because the constructor's retranslate writes the default title.
        window.setWindowTitle(ACaption);
        window.l1->setText(APrompt);
        window.setCandidates(candidates.get());
        if (window.exec() != QDialog::Accepted)
            return false;
        keep = window.focusedId();
        if (keep < 0)
            return false;
    }

    // The choice is already made, so the merge's transaction does not stay open while the user
    // decides.
    AConnection.startTransaction();
    try {
        // Runs before ADeleteSQL, so the callback still finds the rows which that statement
        // removes.
        if (AOnMerge)
            AOnMerge(keep, AList);
        if (!AKeepSQL.isEmpty() && !AOthersSQL.isEmpty()) {
            // openKept leaves the row open for postKept, so the two calls belong together. The
            // other rows are read now because their values are needed before ADeleteSQL runs.
            MergeRecord kept = AConnection.openKept(AKeepSQL, keep);
            const QList<MergeRecord> others = AConnection.others(AOthersSQL, keep, AList);
            MergeIntoKept(kept, others);
            AConnection.postKept(kept);
        }
        // AList goes in as the caller gave it, with the kept id if it was there, so the statement
        // itself has to spare that row.
        AConnection.exec(ADeleteSQL, keep, AList);
        AConnection.commit();
        return true;
    } catch (const MergeSqlError &e) {
        // This handler must stand before the one for std::exception, which would also catch a
        // MergeSqlError and lose its SQLSTATE and detail. Rolling back before the message means
        // the merge's transaction does not wait for the user.
        AConnection.rollback();
        ui::Dialogs::error(l10n::Fmt(l10n::LangText(QStringLiteral("@zelMerge.Err_SQL"),
                                                      QStringLiteral("Erreur SQL (%s) : %s \n%s")), e.sqlState, e.message, e.detail));
    } catch (const std::exception &e) {
        AConnection.rollback();
        ui::Dialogs::error(l10n::LangText(QStringLiteral("@zelMerge.Err_Error"), QStringLiteral("Erreur: "))
                           + core::ErrorText(e));
    }
    return false;
}

} // namespace kest
