#include "records/FusionnerOeuvres.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "l10n/MessagePattern.h"
#include "platform/db/DbError.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"
#include "platform/ui/Dialogs.h"
#include "records/RecordGrids_p.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace kest::records {

using kest::db::PgQuery;
using kest::ui::Dialogs;

std::function<void(TFFusionOeuvres &)> TFFusionOeuvres::RunModal;

namespace {

QString txt(const char *name, const char *french)
{
    return LangText(QStringLiteral("@FusionnerOeuvres.") + QLatin1String(name), QString::fromUtf8(french));
}

QString ft(const QString &component, const QString &property, const char *french)
{
    return FormText(QStringLiteral("FFusionOeuvres"), component, property, QString::fromUtf8(french));
}

// The fields of oeu that the merge fills on the kept work. Texts are copied when the
// kept work's is NULL or empty and the other's is not empty; integers and dates when
// the kept work's is NULL. The floats, the Booleans (donotexport, domainepublic…) and
// duree stay as the kept work has them. idoeu, an integer of the same set, is the key
// and never NULL on the kept work, so it is left out of the statement.
const char *const kTextFields[] = {
    "cocv", "titrelong", "soustitre", "cotage", "interprete", "natsacem", "genre", "infosdecl1", "infosdecl2",
    "benefcontrat", "territoire", "genreinstru", "contratarrangeurdetail", "contratcondpart1", "contratcondpart2",
    "contrattiredufilm", "nomauteurs", "reprole1", "repnom1", "repipi1", "reprole2", "repnom2", "repipi2",
    "reprole3", "repnom3", "repipi3", "notesdecompte", "tags", "soustitre3", "causerejet", "duree_text",
    "iswc_obsolete", "fromalbum", "lieu_premiereexploitation", "authorsfromrights", "dp_titre", "dp_auteur",
    "observations", "depotsacem", "contratcondpartmemo", "notes_soused", "lyrics", "creator"};
const char *const kValueFields[] = {
    "idsociete", "contratcoedsoused", "contratarrangeur", "idcontrat", "contratcoedlicences", "idimport",
    "numexporthrf2", "idthirdparty", "datedepotsacem", "datecontrat", "datefincontrat", "created",
    "date_premiereexploitation", "datepremiercontrat"};

// The same rules for an ISRC row of the kept work that absorbs the deleted work's row
// of the same code.
const char *const kCodeTextFields[] = {"albumref", "albumtitle", "auteur", "codetempo",
                                       "interprete", "label", "signature", "titre"};
const char *const kCodeValueFields[] = {"anneefix", "duree", "idimport", "idthirdparty",
                                        "numpiste", "releasedate", "created"};

template <std::size_t T, std::size_t V>
QString fillAssignments(const char *const (&texts)[T], const char *const (&values)[V])
{
    QStringList set;
    for (const char *f : texts)
        set << QStringLiteral("%1 = CASE WHEN COALESCE(k.%1,'') = '' AND COALESCE(d.%1,'') <> '' THEN d.%1 ELSE k.%1 END")
                   .arg(QLatin1String(f));
    for (const char *f : values)
        set << QStringLiteral("%1 = COALESCE(k.%1, d.%1)").arg(QLatin1String(f));
    return set.join(QStringLiteral(",\n    "));
}

// Each ISRC row of the deleted work whose code the kept work also carries as ISRC,
// with that row of the kept work.
const QString kSharedIsrc = QStringLiteral(
    "SELECT d.idcodeoeuvre AS dropped, k.idcodeoeuvre AS kept FROM codesoeuvres d\n"
    "JOIN codesoeuvres k ON k.idoeu=:new AND k.codetype='ISRC' AND k.code=d.code\n"
    "WHERE d.idoeu=:old AND d.codetype='ISRC'");

// Each copyright line of the deleted work that repeats a line of the kept work: the same
// holder, role and territory, under the same parent (both at the top of the chain, or
// under parents of the same holder and role). Such a line is not copied: the kept work
// already says it, and copying it would count its shares twice.
const QString kRepeatedLines = QStringLiteral(
    "SELECT DISTINCT ON (d.idcopyright) d.idcopyright AS dropped, k.idcopyright AS kept\n"
    "FROM copyrightad d\n"
    "JOIN copyrightad k ON k.idoeu=:new AND k.idad=d.idad AND k.role IS NOT DISTINCT FROM d.role\n"
    "  AND k.tisn IS NOT DISTINCT FROM d.tisn AND k.idterritoire IS NOT DISTINCT FROM d.idterritoire\n"
    "LEFT JOIN copyrightad dp ON dp.idcopyright=d.parent\n"
    "LEFT JOIN copyrightad kp ON kp.idcopyright=k.parent\n"
    "WHERE d.idoeu=:old\n"
    "  AND ((d.parent IS NULL AND k.parent IS NULL)\n"
    "       OR (dp.idad=kp.idad AND dp.role IS NOT DISTINCT FROM kp.role))\n"
    "ORDER BY d.idcopyright, k.idcopyright");

QStringList mergeStatements(bool IgnoreCopyright, bool IgnoreRoyalties)
{
    QStringList s;
    // A recording both works carry (the same ISRC) is kept once: what points at the
    // deleted work's row goes to the kept row, which takes the fields it lacks.
    s << QStringLiteral("UPDATE rights r SET idcodeoeuvre=p.kept FROM (%1) p WHERE r.idcodeoeuvre=p.dropped")
             .arg(kSharedIsrc);
    s << QStringLiteral("UPDATE bmdocitem i SET idcodeoeuvre=p.kept FROM (%1) p WHERE i.idcodeoeuvre=p.dropped")
             .arg(kSharedIsrc);
    s << QStringLiteral("UPDATE codesoeuvres k SET\n    %1\nFROM (%2) p JOIN codesoeuvres d ON d.idcodeoeuvre=p.dropped\n"
                        "WHERE k.idcodeoeuvre=p.kept")
             .arg(fillAssignments(kCodeTextFields, kCodeValueFields), kSharedIsrc);
    s << QStringLiteral("DELETE FROM codesoeuvres c USING (%1) p WHERE c.idcodeoeuvre=p.dropped").arg(kSharedIsrc);
    s << QStringLiteral("UPDATE codesoeuvres SET idoeu=:new, ismain=FALSE WHERE idoeu=:old");
    s << QStringLiteral("UPDATE autorisations SET idoeu=:new WHERE idoeu=:old");
    if (!IgnoreCopyright) {
        // A repeated line stays behind (and goes with the deleted work); the lines under
        // it move under the kept work's line it repeats.
        s << QStringLiteral("CREATE TEMP TABLE merge_repeated_lines ON COMMIT DROP AS %1").arg(kRepeatedLines);
        s << QStringLiteral("UPDATE copyrightad c SET parent=p.kept FROM merge_repeated_lines p\n"
                            "WHERE c.parent=p.dropped AND c.idcopyright NOT IN (SELECT dropped FROM merge_repeated_lines)");
        s << QStringLiteral("UPDATE copyrightAD SET idoeu=:new WHERE idoeu=:old\n"
                            "AND idcopyright NOT IN (SELECT dropped FROM merge_repeated_lines)");
        s << QStringLiteral("DROP TABLE merge_repeated_lines");
    }
    if (!IgnoreRoyalties)
        s << QStringLiteral("UPDATE royaltiesAD SET idoeu=:new WHERE idoeu=:old");
    for (const char *table : {"Doeu", "FOeu", "rights", "Exploitations_cine_oeuvres", "Exploitations_pubs"})
        s << QStringLiteral("UPDATE %1 SET idoeu=:new WHERE idoeu=:old").arg(QLatin1String(table));
    s << QStringLiteral("DELETE FROM oegroupes a USING oegroupes b\n"
                        "WHERE a.idoeu=:old AND b.idoeu=:new AND b.idgroupe=a.idgroupe AND b.idoegroupe<>a.idoegroupe");
    s << QStringLiteral("UPDATE OeGroupes SET idoeu=:new WHERE idoeu=:old");
    s << QStringLiteral("UPDATE ROeu SET idoeu=:new WHERE idoeu=:old");
    // A work carries a tag once: a tag both works carry keeps the kept work's link.
    s << QStringLiteral("DELETE FROM taglinks a USING taglinks b\n"
                        "WHERE a.idoeu=:old AND b.idoeu=:new AND b.idtag=a.idtag");
    s << QStringLiteral("UPDATE taglinks SET idoeu=:new WHERE idoeu=:old");
    // A work carries a subtitle once.
    s << QStringLiteral("DELETE FROM subtitles a USING subtitles b WHERE a.idoeu=:old AND b.idoeu=:new AND b.title=a.title");
    s << QStringLiteral("UPDATE subtitles SET idoeu=:new WHERE idoeu=:old");
    s << QStringLiteral("UPDATE bmdocitem SET idoeu=:new WHERE idoeu=:old");
    // The supports, the registration returns and the export history would otherwise
    // go with the deleted work (or lose their work); an export that already holds the
    // kept work keeps one link.
    s << QStringLiteral("UPDATE ud_tvl_references SET idoeu=:new WHERE idoeu=:old");
    s << QStringLiteral("UPDATE importdetails SET idoeu=:new WHERE idoeu=:old");
    s << QStringLiteral("DELETE FROM exports_oeuvres a USING exports_oeuvres b\n"
                        "WHERE a.idoeu=:old AND b.idoeu=:new AND b.idexport=a.idexport");
    s << QStringLiteral("UPDATE exports_oeuvres SET idoeu=:new WHERE idoeu=:old");
    s << QStringLiteral("UPDATE exports SET idoeu=:new WHERE idoeu=:old");
    s << QStringLiteral("UPDATE oeu k SET\n    %1\nFROM oeu d WHERE k.idoeu=:new AND d.idoeu=:old")
             .arg(fillAssignments(kTextFields, kValueFields));
    s << QStringLiteral("DELETE FROM oeu WHERE idoeu=:old");
    return s;
}

QString percentText(double value)
{
    return QLocale(QLocale::French).toString(value, 'f', 2) + QStringLiteral(" %");
}

void showError(const QString &detail)
{
    Dialogs::message(Fmt(txt("Err_Error", "Erreur: %s"), detail), Dialogs::Icon::Error);
}

void refuseSameWork(QWidget *parent)
{
    Dialogs::warning(txt("Err_MergingWorkWithItself",
                         "Vous essayez de fusionner une oeuvre avec elle-même (probablement au sein d'un groupe, ce "
                         "qui est impossible.Utilisez plutôt la fonction \"Autres/Danger/Nettoyer les groupes "
                         "d'oeuvres\""),
                     parent);
}

} // namespace

TFFusionOeuvres *TFFusionOeuvres::Create(QWidget *AOwner, int AIdoeu1, int AIdOeu2)
{
    if (AIdoeu1 == AIdOeu2) {
        refuseSameWork(AOwner);
        return nullptr;
    }
    return new TFFusionOeuvres(AOwner, AIdoeu1, AIdOeu2);
}

bool TFFusionOeuvres::Execute(QWidget *AOwner, int AIdoeu1, int AIdOeu2)
{
    std::unique_ptr<TFFusionOeuvres> dialog(Create(AOwner, AIdoeu1, AIdOeu2));
    if (!dialog)
        return false;
    if (RunModal)
        RunModal(*dialog);
    else
        dialog->exec();
    return true;
}

TFFusionOeuvres::TFFusionOeuvres(QWidget *AOwner, int AIdoeu1, int AIdOeu2) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FFusionOeuvres"));
    setModal(true);

    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(QStringLiteral("SELECT COALESCE(cocv,'')::VARCHAR(40) AS cocv,COALESCE(titrelong,'')::VARCHAR(50) AS "
                            "titrelong FROM oeu WHERE idoeu=:idoeu"));
    const int ids[3] = {0, AIdoeu1, AIdOeu2};
    for (int i = 1; i <= 2; ++i) {
        q.bind(QStringLiteral("idoeu"), ids[i]);
        q.open();
        DesOeuvres[i].idoeu = ids[i];
        if (q.recordCount() > 0) {
            DesOeuvres[i].cocv = q.field(QStringLiteral("cocv")).asString();
            DesOeuvres[i].titrelong = q.field(QStringLiteral("titrelong")).asString();
        }
        q.close();
    }
    // The older work (the smaller id) is kept by default.
    AGarder = AIdoeu1 < AIdOeu2 ? 1 : 2;

    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("lText"));
    m_text->setWordWrap(true);
    auto *grid = new QGridLayout;
    m_deleteCaption = new QLabel;
    m_deleteCaption->setObjectName(QStringLiteral("lDeleteCaption"));
    m_keepCaption = new QLabel;
    m_keepCaption->setObjectName(QStringLiteral("lKeepCaption"));
    grid->addWidget(m_deleteCaption, 0, 0);
    grid->addWidget(m_keepCaption, 1, 0);
    for (int c = 0; c < 3; ++c) {
        lDelete[c] = new QLabel;
        lKeep[c] = new QLabel;
        lDelete[c]->setObjectName(QStringLiteral("lDelete%1").arg(c));
        lKeep[c]->setObjectName(QStringLiteral("lKeep%1").arg(c));
        grid->addWidget(lDelete[c], 0, c + 1);
        grid->addWidget(lKeep[c], 1, c + 1);
    }
    grid->setColumnStretch(2, 1);
    // The row of the work that goes is in red.
    for (QLabel *l : {m_deleteCaption, lDelete[0], lDelete[1], lDelete[2]})
        l->setStyleSheet(QStringLiteral("color: red;"));

    ckIgnoreCopyright = new QCheckBox;
    ckIgnoreCopyright->setObjectName(QStringLiteral("ckIgnoreCopyright"));
    ckIgnoreRoyalties = new QCheckBox;
    ckIgnoreRoyalties->setObjectName(QStringLiteral("ckIgnoreRoyalties"));
    BSwap = new QPushButton;
    BSwap->setObjectName(QStringLiteral("BSwap"));
    BMerge = new QPushButton;
    BMerge->setObjectName(QStringLiteral("BMerge"));
    connect(BSwap, &QPushButton::clicked, this, [this] { BSwapClick(); });
    connect(BMerge, &QPushButton::clicked, this, [this] { BMergeClick(); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BSwap);
    buttons->addStretch(1);
    buttons->addWidget(BMerge);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addLayout(grid);
    layout->addWidget(ckIgnoreCopyright);
    layout->addWidget(ckIgnoreRoyalties);
    layout->addLayout(buttons);

    retranslate();
    l10n::registerRetranslate(this, [this] { retranslate(); });
    ShowWorks();
    // Sized once its texts are there: the wrapped explanation needs its lines.
    const int height = hasHeightForWidth() ? heightForWidth(620) : -1;
    resize(620, qMax(height, sizeHint().height()));
}

void TFFusionOeuvres::ShowWorks()
{
    const TOeuvre &gone = DesOeuvres[3 - AGarder];
    const TOeuvre &kept = DesOeuvres[AGarder];
    lDelete[0]->setText(gone.cocv);
    lDelete[1]->setText(gone.titrelong);
    lDelete[2]->setText(QString::number(gone.idoeu));
    lKeep[0]->setText(kept.cocv);
    lKeep[1]->setText(kept.titrelong);
    lKeep[2]->setText(QString::number(kept.idoeu));
}

void TFFusionOeuvres::BSwapClick()
{
    AGarder = 3 - AGarder;
    ShowWorks();
}

QStringList TFFusionOeuvres::ExceedingShares(int idKeep, int idDelete, bool IgnoreCopyright)
{
    // The kept work's lines, and the deleted work's unless left out or repeated.
    QStringList sums;
    for (const detail::ShareColumn &c : detail::kShareColumns)
        sums << QStringLiteral("SUM(%1) AS %1").arg(QLatin1String(c.field));
    PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(QStringLiteral("WITH repeated AS (%1)\n"
                            "SELECT %2 FROM copyrightad\n"
                            "WHERE idoeu=:new OR (idoeu=:old AND NOT :ignore\n"
                            "  AND idcopyright NOT IN (SELECT dropped FROM repeated))")
                 .arg(kRepeatedLines, sums.join(QStringLiteral(", "))));
    q.bind(QStringLiteral("new"), idKeep);
    q.bind(QStringLiteral("old"), idDelete);
    q.bind(QStringLiteral("ignore"), IgnoreCopyright);
    q.open();
    QStringList out;
    for (const detail::ShareColumn &c : detail::kShareColumns) {
        const auto field = q.field(QString::fromLatin1(c.field));
        // Sums of decimal shares carry binary noise: a millionth of a point is none.
        if (!field.isNull() && field.asFloat() > 100.000001)
            out << detail::shareCaption(c.kind) + QStringLiteral(" ") + percentText(field.asFloat());
    }
    return out;
}

bool TFFusionOeuvres::BMergeClick()
{
    const QStringList exceeding = ExceedingShares(IdToKeep(), IdToDelete(), ckIgnoreCopyright->isChecked());
    if (!exceeding.isEmpty()
        && Dialogs::confirm(Fmt(txt("Ask_SharesOver100",
                                    "Après la fusion, les parts de l'oeuvre conservée dépasseront 100 % :\r\n%s\r\n"
                                    "Fusionner quand même ?"),
                                exceeding.join(QStringLiteral("\r\n"))),
                            Dialogs::Buttons::YesNo, {}, Dialogs::Icon::Warning, this)
               != Dialogs::Answer::Yes)
        return false; // the dialog stays open: the user may leave the copyright out or cancel
    const bool merged = DoMerge(IdToKeep(), IdToDelete(), ckIgnoreCopyright->isChecked(), ckIgnoreRoyalties->isChecked());
    if (merged)
        Dialogs::information(txt("Msg_MergeDone", "Fusion effectuée."), this);
    done(QDialog::Accepted);
    return merged;
}

bool TFFusionOeuvres::DoMerge(int idKeep, int idDelete, bool IgnoreCopyright, bool IgnoreRoyalties)
{
    // Merging a work into itself would end in deleting it with everything it holds.
    if (idKeep == idDelete) {
        refuseSameWork(nullptr);
        return false;
    }
    kest::db::PgConnection &cnx = *kest::core::DM->PgConnection1;
    try {
        PgQuery q(&cnx);
        kest::db::DbTransaction tx(cnx);
        // Both works stay locked until the end: the kept one must still be there (else
        // the deleted work would go with nothing to receive what it held), and a
        // document line naming either of them cannot be added meanwhile, since its
        // foreign key waits for these locks.
        q.setSql(QStringLiteral("SELECT idoeu FROM oeu WHERE idoeu IN (:new,:old) ORDER BY idoeu FOR UPDATE"));
        q.bind(QStringLiteral("new"), idKeep);
        q.bind(QStringLiteral("old"), idDelete);
        q.open();
        bool keptExists = false;
        for (; !q.eof(); q.next())
            keptExists = keptExists || q.field(0).asInteger() == idKeep;
        q.close();
        if (!keptExists) {
            tx.rollback();
            showError(Fmt(txt("Err_WorkGone", "L'oeuvre %d n'existe plus"), idKeep));
            return false;
        }
        // A quote or an invoice lists a work once: one holding both works stops the
        // merge before anything changes, naming the document.
        q.setSql(QStringLiteral(
            "SELECT string_agg(DISTINCT COALESCE(d.number, d.idbmdoc::text), ', ') FROM bmdocs d\n"
            "WHERE EXISTS (SELECT 1 FROM bmdocitem i WHERE i.idbmdoc=d.idbmdoc AND i.idoeu=:old)\n"
            "  AND EXISTS (SELECT 1 FROM bmdocitem i WHERE i.idbmdoc=d.idbmdoc AND i.idoeu=:new)"));
        q.bind(QStringLiteral("old"), idDelete);
        q.bind(QStringLiteral("new"), idKeep);
        q.open();
        const QString documents = q.field(0).isNull() ? QString() : q.field(0).asString();
        q.close();
        if (!documents.isEmpty()) {
            tx.rollback();
            showError(Fmt(txt("Err_DocumentHoldsBoth", "Le document %s contient les deux oeuvres : retirez-en une "
                                                       "avant de les fusionner"),
                          documents));
            return false;
        }
        for (const QString &sql : mergeStatements(IgnoreCopyright, IgnoreRoyalties)) {
            q.setSql(sql);
            const QStringList params = q.paramNames();
            if (params.contains(QStringLiteral("old")))
                q.bind(QStringLiteral("old"), idDelete);
            if (params.contains(QStringLiteral("new")))
                q.bind(QStringLiteral("new"), idKeep);
            q.execSql();
        }
        tx.commit();
        return true;
    } catch (const kest::db::DbError &e) {
        showError(kest::core::ErrorText(e));
        return false;
    }
}

void TFFusionOeuvres::retranslate()
{
    const QString caption = QStringLiteral("Caption");
    setWindowTitle(ft(QStringLiteral("FFusionOeuvres"), caption, "Fusionner 2 oeuvres"));
    m_text->setText(ft(QStringLiteral("lText"), caption,
                       "Vous allez fusionner 2 oeuvres. L'une sera supprimée, l'autré récupérera son/ses CoCv tout en "
                       "conservant le(s) sien(s), les droits rattachés"));
    m_deleteCaption->setText(ft(QStringLiteral("lDeleteCaption"), caption, "Œuvre à supprimer"));
    m_keepCaption->setText(ft(QStringLiteral("lKeepCaption"), caption, "Œuvre à conserver"));
    ckIgnoreCopyright->setText(
        ft(QStringLiteral("ckIgnoreCopyright"), caption, "Ne pas recopier les informations de copyright"));
    ckIgnoreRoyalties->setText(
        ft(QStringLiteral("ckIgnoreRoyalties"), caption, "Ne pas recopier les informations de royalties"));
    BSwap->setText(ft(QStringLiteral("BSwap"), caption, "Permuter"));
    BMerge->setText(ft(QStringLiteral("BMerge"), caption, "Fusionner"));
}

} // namespace kest::records
