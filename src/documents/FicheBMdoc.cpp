#include "documents/FicheBMdoc.h"

#include "core/DataModule.h"
#include "l10n/LanguageManager.h"
#include "platform/db/PgQuery.h"

#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace kest::documents {

using kest::core::DM;

TFFicheBMdoc::TFFicheBMdoc(QWidget *AOwner, const QString &Adoctype, int idbmdoc)
    : QWidget(AOwner, Qt::Window)
    , m_idbmdoc(idbmdoc)
    , m_doctype(Adoctype)
{
    setObjectName(QStringLiteral("FFicheBMdoc"));
    if (!DM)
        throw std::runtime_error("TFFicheBMdoc: no database");
    kest::db::PgQuery doc(DM->PgConnection1);
    if (m_doctype.isEmpty()) {
        doc.setSql(QStringLiteral("SELECT doctype FROM bmdocs WHERE idbmdoc=:id"));
        doc.bind(QStringLiteral("id"), idbmdoc);
        doc.open();
        if (doc.recordCount() == 0)
            throw std::runtime_error(QStringLiteral("Unknown DocType bmdoc=%1").arg(idbmdoc).toStdString());
        m_doctype = doc.field(0).asString();
    }
    doc.setSql(QStringLiteral("SELECT * FROM bmdocs WHERE idbmdoc=:id"));
    doc.bind(QStringLiteral("id"), idbmdoc);
    doc.open();
    if (doc.recordCount() == 0)
        throw std::runtime_error(QStringLiteral("Unknown DocType bmdoc=%1").arg(idbmdoc).toStdString());
    setAttribute(Qt::WA_DeleteOnClose);
    const QString kind = m_doctype == u"D"
                             ? LangText(QStringLiteral("@FicheBMdoc.Msg_Quote"), QStringLiteral("Devis"))
                             : LangText(QStringLiteral("@FicheBMdoc.Msg_Invoice"), QStringLiteral("Facture"));
    const QString title = kind + u' ' + doc.field(QStringLiteral("number")).asString();
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    auto *caption = new QLabel(title, this);
    caption->setObjectName(QStringLiteral("lTitre"));
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    auto *details = new QLabel(this);
    details->setObjectName(QStringLiteral("lDetails"));
    details->setTextFormat(Qt::PlainText);
    details->setText(doc.field(QStringLiteral("datedoc")).asDate().toString(QStringLiteral("dd/MM/yyyy"))
                     + u'\n' + doc.field(QStringLiteral("title")).asString());
    layout->addWidget(caption);
    layout->addWidget(details);
    layout->addStretch();
    resize(420, 200);
    show();
}

void InitFicheBMdocUnit()
{
    // Opened by its key, the window reads the document's type itself.
    kest::core::RegisterRecordForm(QStringLiteral("idbmdoc"),
                                   [](int id) -> QWidget * { return new TFFicheBMdoc(nullptr, QString(), id); });
}

} // namespace kest::documents
