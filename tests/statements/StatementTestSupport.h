#pragma once

// What the statements window's tests share: the fixtures of tests/fixtures/statements,
// statements run on the program's main connection, the computation's flags and the
// fixture that opens the window on a connected module.

#include "../core/CoreFixture.h"
#include "TestDatabase.h"
#include "core/DM_QuickQueries.h"
#include "core/DataModule.h"
#include "platform/db/PgQuery.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/VerticalGrid.h"
#include "statements/DecomptesV10.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace kest::test {

inline QString fixture(const char *name)
{
    return fixtureText(QStringLiteral("statements/") + QLatin1String(name));
}

/// A program's output; its error text in angle brackets when it fails.
inline QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

/// The text of a PDF page by page as a reader gives it (pdftotext in layout
/// mode), blanks runs collapsed to one space.
inline QStringList pdfPages(const QString &file)
{
    QStringList pages = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")})
                            .split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString &p : pages)
        p = p.simplified();
    return pages;
}

/// Runs a statement on the statements window's private session, the one its
/// estimation and checks are computed in and read from.
inline void sessionExec(kest::statements::TFDecomptesV10 *window, const QString &sql)
{
    kest::db::PgQuery q(window->ThreadConnection.get());
    q.setSql(sql);
    q.execSql();
}

/// The first value a statement gives on the window's private session ("NULL" for NULL).
inline QString sessionScalar(kest::statements::TFDecomptesV10 *window, const QString &sql)
{
    kest::db::PgQuery q(window->ThreadConnection.get());
    q.setSql(sql);
    q.open();
    return q.isNullAt(0, 0) ? QStringLiteral("NULL") : q.valueAt(0, 0).toString();
}

/// Runs a statement on the main connection.
inline void mainExec(const QString &sql)
{
    kest::db::PgQuery q(kest::core::DM->PgConnection1);
    q.setSql(sql);
    q.execSql();
}

/// The 21 rights flags of calculedecomptes, bit i of mask for flag i, as SQL arguments.
inline QString computeFlags(unsigned mask)
{
    QStringList flags;
    for (int i = 0; i < 21; ++i)
        flags << ((mask >> i) & 1u ? QStringLiteral("true") : QStringLiteral("false"));
    return flags.join(u',');
}

/// A connected module on the test's own database, the window's registry key and the
/// scripted dialogs reset, and a working folder of the test's own. A test's TearDown
/// closes what it opened besides the window, then calls this one.
class StatementsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = std::make_unique<ConnectedModule>(db);
        kest::core::DM = module->dm.get();
        kest::core::DM->fCfg->open();
        kest::registry::deleteKey(QStringLiteral("Software\\Zel\\DiDedi"));
        kest::ui::Dialogs::resetScript();
        kest::core::WorkingFolder = dir.path() + u'/';
    }
    void TearDown() override
    {
        if (window)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kest::core::DMQ = nullptr;
        kest::core::DM = nullptr;
        module.reset();
    }
    /// The window, sized and shown, on the first period, writing into the test's folder.
    void openOnFirstPeriod(bool quickQueries)
    {
        if (quickQueries)
            kest::core::CreateDMQ(kest::core::DM->PgConnection1);
        window = new kest::statements::TFDecomptesV10(nullptr);
        window->resize(1600, 900);
        window->show();
        window->vgCalculationOptions->setValue(QStringLiteral("ECalculationOptionsPeriod"), 1);
        window->EDirRoyal->setText(dir.path());
    }

    TestDatabase db;
    std::unique_ptr<ConnectedModule> module;
    QPointer<kest::statements::TFDecomptesV10> window;
    QTemporaryDir dir;
};

} // namespace kest::test
