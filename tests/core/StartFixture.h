#pragma once

// Set-up of the tests of the database start: a program folder of the test's own
// (a copy of the build's, whose scripts a test can change), a log table that the
// copied scripts write to, and a start run on a test database.

#include "CoreFixture.h"

#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/ui/Dialogs.h"

#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace kest::test {

/// A copy of the program folder; ProgramFolder points to it while it lives.
class ProgramFolderCopy
{
public:
    ProgramFolderCopy()
    {
        const QDir source(programFolder());
        for (const QString &name : source.entryList(QDir::Files)) {
            if (name.endsWith(u".sql") || name.endsWith(u".csv") || name.endsWith(u".zip")
                || name.endsWith(u".ini"))
                QFile::copy(source.filePath(name), path(name));
        }
        kest::core::ProgramFolder = m_dir.path() + u'/';
    }
    ~ProgramFolderCopy() { kest::core::ProgramFolder = programFolder() + u'/'; }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    void write(const QString &name, const QByteArray &content) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write " + name.toStdString());
        file.write(content);
    }
    void append(const QString &name, const QByteArray &content) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw std::runtime_error("cannot append to " + name.toStdString());
        file.write(content);
    }
    void remove(const QString &name) const { QFile::remove(path(name)); }

    /// Every script of the start appends its name and the session's role to
    /// public.startlog (which the test creates with logTable()).
    void logEveryScript() const
    {
        for (const char *name : {"zelCommonFunctions.sql", "sql-extensions.sql", "sql-functions.sql",
                                 "upgradedb.sql", "zelaudittrail.sql", "CatalogExports.sql",
                                 "upgradedb-annuaire.sql", "sql-functions2.sql", "populate-tables.sql",
                                 "decomptes-didedi.sql", "estimation-didedi.sql"})
            append(QString::fromLatin1(name),
                   QByteArray("\n;INSERT INTO public.startlog (script, who) VALUES ('") + name
                       + "', current_user);\n");
    }

    /// The log table of logEveryScript(), open to every role.
    static QString logTable()
    {
        return QStringLiteral("CREATE TABLE public.startlog (n serial, script text, who text); "
                              "GRANT ALL ON public.startlog TO PUBLIC; "
                              "GRANT ALL ON SEQUENCE public.startlog_n_seq TO PUBLIC");
    }

private:
    QTemporaryDir m_dir;
};

/// Runs the database start on db with the switches that reach it (and extra ones);
/// the module stays connected for the checks that follow.
inline std::unique_ptr<kest::core::TDM> runStart(const TestDatabase &db, const QStringList &extra = {})
{
    auto dm = std::make_unique<kest::core::TDM>();
    dm->DMCreate(switchesFor(db) + extra);
    return dm;
}

/// The texts of the dialogs shown, one a line (for failure messages).
inline std::string shownDialogs()
{
    return kest::ui::Dialogs::shownTexts().join(QStringLiteral("\n--\n")).toStdString();
}

} // namespace kest::test
