#pragma once

// Shared set-up of the list tests: the test's own database, a central data module
// and a quick-query module connected to it, the list frame's connection, and
// helpers that store list templates and seed works.

#include "../core/CoreFixture.h"

#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "l10n/FileTranslationSource.h"
#include "l10n/LanguageManager.h"
#include "listviews/frameSmartList.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/DataGrid.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", \"" : "\"") << value[i].toStdString() << '"';
    *os << ']';
}

namespace kest::test {

/// A field's captions in French and in English: the short one (a column's caption)
/// and the long one (the column's hint, the search row's caption).
struct FieldCaptions {
    const char *field;
    const char *french[2];
    const char *english[2];

    QString shortText(bool inEnglish) const { return QString::fromUtf8((inEnglish ? english : french)[0]); }
    QString longText(bool inEnglish) const { return QString::fromUtf8((inEnglish ? english : french)[1]); }
};

/// Checks the caption and the hint of the column of each field.
inline void expectColumnCaptions(const kest::ui::DataGrid &grid, const std::vector<FieldCaptions> &expected,
                                 bool inEnglish)
{
    for (const FieldCaptions &e : expected) {
        SCOPED_TRACE(e.field);
        if (grid.columnOf(QString::fromLatin1(e.field)) < 0) {
            ADD_FAILURE() << "no column";
            continue;
        }
        const kest::ui::ColumnDef def = grid.columnDef(QString::fromLatin1(e.field));
        EXPECT_EQ(def.caption, e.shortText(inEnglish));
        EXPECT_EQ(def.hint, e.longText(inEnglish));
    }
}

class ListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kest::registry::setStorageFolder(m_registry.path());
        kest::l10n::LanguageManager::instance().resetForTests();
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        kest::core::RegistryPrefix = QStringLiteral("Software\\Zel\\DiDedi");
        kest::listviews::DefaultConnection = module->dm->PgConnection1;
        kest::core::CreateDMQ(module->dm->PgConnection1);
        kest::ui::Dialogs::resetScript();
    }

    void TearDown() override
    {
        delete kest::core::DMQ;
        kest::listviews::DefaultConnection = nullptr;
        kest::core::DM = nullptr;
        module.reset();
        kest::ui::Dialogs::resetScript();
    }

    /// Switches to English with the language file shipped with the program.
    static void useShippedEnglish()
    {
        auto &lm = kest::l10n::LanguageManager::instance();
        lm.setSource(std::make_shared<kest::l10n::FileTranslationSource>(
            QDir(kest::test::programFolder()).filePath(QStringLiteral("lang"))));
        ASSERT_TRUE(lm.setLanguage(QStringLiteral("en")));
    }

    /// Stores a template with its fields in this order; returns its id.
    int addTemplate(const QString &name, const QString &maintable, const QStringList &fields,
                    const QString &kind = {})
    {
        const QString id = db.scalar(
            QStringLiteral("INSERT INTO listtemplates (name, maintable, virtualtablename) VALUES (%1, %2, %3)"
                           " RETURNING idlisttemplate")
                .arg(literal(name), literal(maintable), literal(kind.isEmpty() ? maintable : kind)));
        for (const QString &f : fields)
            db.exec(QStringLiteral("INSERT INTO ltfields (idlisttemplate, fieldname) VALUES (%1, %2)")
                        .arg(id, literal(f)));
        return id.toInt();
    }

    static QString literal(const QString &s)
    {
        return QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    }

    /// The values of a column of the frame's list, in row order, as text.
    static QStringList column(kest::db::PgQuery *q, const QString &field)
    {
        QStringList out;
        const int c = q->fieldIndex(field);
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->textAt(r, c);
        return out;
    }

    static QString lines(const QStringList &l) { return l.join(QStringLiteral("\r\n")); }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;

private:
    QTemporaryDir m_registry;
};

} // namespace kest::test
