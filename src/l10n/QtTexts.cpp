/*
 * Swaps Qt's translator and the calendars' locale when LanguageManager announces a new language. A
 * single QtTexts object does the work: follow() stores the folder, subscribes on its first call
 * and installs the current language at once, and later signals run install() again. Calendars that
 * exist are updated there, while new ones get m_locale through the event filter. The QApplication
 * must exist before the first call, because it becomes the object's parent.
 */
#include "l10n/QtTexts.h"

#include "l10n/LanguageManager.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>

namespace kest::l10n {

namespace {

/// Keeps Qt's translator and the calendars' locale in step with the language.
class QtTexts : public QObject
{
public:
    static QtTexts &instance()
    {
        static QtTexts *texts = new QtTexts(qApp); // lives as long as the application
        return *texts;
    }

    void follow(const QString &folder)
    {
        m_folder = folder;
        // A second call only changes the folder; connecting again would run install() twice at
        // each change.
        if (!m_connected) {
            m_connected = true;
            connect(&LanguageManager::instance(), &LanguageManager::beforeLanguageChange, this,
                    [this](const QString &code) { install(code); });
            qApp->installEventFilter(this);
        }
        install(LanguageManager::instance().languageCode());
    }

    QString installed() const { return m_installed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A calendar takes the language's names as it is first shown.
        if (event->type() == QEvent::Polish)
            if (auto *calendar = qobject_cast<QCalendarWidget *>(watched))
                calendar->setLocale(m_locale);
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;

    void install(const QString &code)
    {
        // The old translator goes first, so a language without a file does not keep showing the
        // previous one's texts.
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator.get());
            m_translator.reset();
        }
        m_installed.clear();
        // A language code names a file only when it is made of plain characters.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+$"));
        // "pt_BR" passes, "../fr" does not. A code that fails still sets the locale below.
        if (plain.match(code).hasMatch()) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(QStringLiteral("qtbase_") + code, m_folder)) {
                QCoreApplication::installTranslator(translator.get());
                // Qt keeps only the pointer, so m_translator must own the object for as long as it
                // is installed.
                m_translator = std::move(translator);
                m_installed = code;
            }
        }
        m_locale = QLocale(code);
        for (QWidget *w : QApplication::allWidgets())
            if (auto *calendar = qobject_cast<QCalendarWidget *>(w))
                calendar->setLocale(m_locale);
    }

    QString m_folder;
    bool m_connected = false;
    std::unique_ptr<QTranslator> m_translator;
    QString m_installed;
    QLocale m_locale = QLocale(QStringLiteral("fr"));
};

} // namespace

QString QtTranslationsFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

void FollowLanguageWithQtTexts(const QString &folder)
{
    QtTexts::instance().follow(folder);
}

QString InstalledQtTextsLanguage()
{
    return QtTexts::instance().installed();
}

} // namespace kest::l10n
