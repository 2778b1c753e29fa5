#pragma once

// The record window of a quote or an invoice. For now the window shows the
// document it was opened for (type, number, date, title); its items, payments
// and printing come with the documents subsystem.

#include <QString>
#include <QWidget>

class QLabel;

namespace kest::documents {

class TFFicheBMdoc : public QWidget
{
    Q_OBJECT
public:
    /// Creates and shows the window of document idbmdoc of type Adoctype ("D" quote,
    /// "F" invoice); with an empty type the window reads it from the document. Throws
    /// std::runtime_error "Unknown DocType bmdoc=%d" when the document does not exist,
    /// DbError on a database error (nothing is shown then). Frees itself when closed.
    TFFicheBMdoc(QWidget *AOwner, const QString &Adoctype, int idbmdoc);

    int idBmdoc() const { return m_idbmdoc; }
    const QString &docType() const { return m_doctype; }

private:
    int m_idbmdoc;
    QString m_doctype;
};

/// Unit start-up: the window opens the records of the key column idbmdoc.
void InitFicheBMdocUnit();

} // namespace kest::documents
