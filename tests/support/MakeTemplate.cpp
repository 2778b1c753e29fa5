// Builds (create) or removes (drop) the template database that every
// database test copies. Run once per test run as a CTest fixture.
//
// The template is made by the program's own start on an empty database, with
// the empty-database question answered Yes: the empty-database script, the
// upgrade scripts and functions, the reference files, the translations and
// the recorded program version, exactly as a user's first start makes them.
#include "TestDatabase.h"

#include "core/DataModule.h"
#include "core/zelPgConnect.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

using namespace kest::test;

namespace {

// Runs the program's start once against the named database and throws unless it showed exactly one
// dialog, a confirmation, and left FatalStartError unset.
void buildWithTheStart(const ServerSettings &server, const QString &name)
{
    using namespace kest::core;
    InitConnectionUnit();
    InitDataModuleUnit();
    ProgramFolder = programFolder() + u'/';
    SetInstallationSettingsFile(ProgramFolder + QStringLiteral("installation.ini"));
    // Cleared first, so that the check below sees only what this start sets.
    FatalStartError = false;
    DeveloperMode = false;

    QStringList switches{QStringLiteral("db=") + name, QStringLiteral("srv=") + server.host,
                         QStringLiteral("port=") + QString::number(server.port),
                         QStringLiteral("user=") + server.user, QStringLiteral("owner=") + server.user};
    if (!server.password.isEmpty())
        switches << QStringLiteral("pwd=") + server.password;

    kest::ui::Dialogs::resetScript();
    kest::ui::Dialogs::queueAnswer(QStringLiteral("Yes"));
    {
        TDM dm;
        DM = &dm;
        dm.DMCreate(switches);
        // DM points at a local object, so it is reset before the block destroys that object.
        DM = nullptr;
    }
    const QList<kest::ui::Dialogs::Shown> shown = kest::ui::Dialogs::shown();
    const bool asked = !shown.isEmpty() && shown.first().kind == u"confirm";
    // Any dialog beyond the question, even a plain notice, counts as a failure, and the texts go
    // into the exception to show what appeared.
    if (FatalStartError || !asked || shown.size() != 1) {
        std::string texts;
        for (const auto &s : shown)
            texts += "\n  " + s.kind.toStdString() + ": " + s.text.toStdString();
        throw std::runtime_error("the start did not create the database cleanly:" + texts);
    }
}

void createTemplate(const ServerSettings &server, const QString &name)
{
    execOnServer(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    // PostgreSQL takes an encoding or locale that differs from the copied database only with
    // template0. The C locale sorts by byte value, so the order of texts does not depend on the
    // machine.
    execOnServer(server, QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' "
                                        "LC_COLLATE 'C' LC_CTYPE 'C'").arg(name));
    buildWithTheStart(server, name);
    // Marked last, so a build that throws does not leave a database flagged as a finished
    // template.
    execOnServer(server, QStringLiteral("ALTER DATABASE %1 WITH IS_TEMPLATE true").arg(name));
}

} // namespace

int main(int argc, char **argv)
{
    // QApplication picks its platform when constructed, so the variable is set before; a value
    // from outside stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelTest"));
    QApplication::setApplicationName(QStringLiteral("DiDediTest"));
    kest::ui::Dialogs::enableScripting();
    QTemporaryDir registryDir;
    kest::registry::setStorageFolder(registryDir.path());

    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("create");
    // Either variable is enough to go on. With neither, exit code 0 keeps the fixture from
    // failing.
    if (qEnvironmentVariableIsEmpty("PGPORT") && qEnvironmentVariableIsEmpty("PGHOST")) {
        std::fprintf(stderr, "kest_make_template: no test server (PGHOST/PGPORT unset); "
                             "database tests will fail. Run scripts/test.sh.\n");
        return 0;
    }
    const ServerSettings server = ServerSettings::fromEnvironment();
    const QString name = templateDatabaseName();
    try {
        if (mode == u"drop") {
            // PostgreSQL refuses to drop a database still marked as a template, so the mark goes
            // first.
            execOnServer(server, QStringLiteral("ALTER DATABASE %1 WITH IS_TEMPLATE false").arg(name));
            execOnServer(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        } else {
            createTemplate(server, name);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kest_make_template %s: %s\n", qPrintable(mode), e.what());
        // A failed drop still reports success, so cleaning up cannot fail the test run; a failed
        // create returns 1, and CTest then does not run the tests that require the fixture.
        return mode == u"drop" ? 0 : 1;
    }
    std::printf("kest_make_template %s: %s done\n", qPrintable(mode), qPrintable(name));
    return 0;
}
