/*
 * Fills a fixed set of cell styles, spreads one set of spacings over a widget's layouts, finds
 * skins by name and loads the texts of four screen tips. Styles are ready once the repository is
 * constructed, while tips hold no text until retranslate has run. A skin comes from FindSkin as a
 * shared pointer that may be null, so callers test it first.
 */
#include "core/DataModuleLooks.h"

#include "l10n/LanguageManager.h"

#include <QApplication>
#include <QGroupBox>
#include <QLayout>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>

namespace kest::core {

using kest::ui::CellStyle;

namespace {

// False flags are not written: bold and italic then keep what a fresh CellStyle holds, just as a
// nullopt colour sets no colour.
CellStyle makeStyle(std::optional<QColor> text, std::optional<QColor> background, bool bold = false,
                    bool italic = false)
{
    CellStyle style;
    style.textColor = text;
    style.backgroundColor = background;
    if (bold)
        style.bold = true;
    if (italic)
        style.italic = true;
    return style;
}

const QColor Red(255, 0, 0);
const QColor Green(0, 128, 0);
const QColor Grey(128, 128, 128);
const QColor White(255, 255, 255);

} // namespace

TStyleRepository::TStyleRepository()
{
    cxsNewVersionAvailable = makeStyle(Red, std::nullopt, true);
    cxs_ismember = makeStyle(std::nullopt, QColor(128, 128, 192), true);
    cxs_notimportant = makeStyle(QColor(107, 107, 107), QColor(217, 234, 247));
    cxs_Total = makeStyle(std::nullopt, QColor(181, 215, 240));
    cxs_GroupAd = makeStyle(QColor(98, 98, 98), std::nullopt);
    cxsBold = makeStyle(std::nullopt, std::nullopt, true);
    cxsHighlight = makeStyle(QColor(255, 128, 64), std::nullopt, true);
    cxsDisabled = makeStyle(Grey, std::nullopt, false, true);
    cxs_red = makeStyle(Red, std::nullopt);
    cxs_orange = makeStyle(QColor(236, 112, 0), std::nullopt);
    cxsYellowBackground = makeStyle(std::nullopt, QColor(255, 255, 187));
    // makeStyle takes no strike-out or underline, so these two styles set that one attribute on
    // the member itself.
    cxsDeleted.strikeOut = true;
    cxsLabelActive.underline = true;
    cxs_green = makeStyle(Green, std::nullopt);
    cxs_BoldRed = makeStyle(Red, std::nullopt, true);
    cxs_RedBackground = makeStyle(White, Red);
    cxs_Greyedout = makeStyle(Grey, std::nullopt);
}

// Compares case-sensitively against a table built on each call, because the addresses belong to
// this object. The pointer returned is valid as long as the repository lives. A style added to the
// struct needs a row here too; without one the lookup ends in nullptr.
const CellStyle *TStyleRepository::byName(const QString &name) const
{
    const std::pair<const char *, const CellStyle *> styles[] = {
        {"cxsNewVersionAvailable", &cxsNewVersionAvailable}, {"cxs_ismember", &cxs_ismember},
        {"cxs_notimportant", &cxs_notimportant}, {"cxs_Total", &cxs_Total}, {"cxs_GroupAd", &cxs_GroupAd},
        {"cxsBold", &cxsBold}, {"cxsHighlight", &cxsHighlight}, {"cxs_BlackBackground", &cxs_BlackBackground},
        {"cxsDisabled", &cxsDisabled}, {"cxs_red", &cxs_red}, {"cxs_orange", &cxs_orange},
        {"cxsYellowBackground", &cxsYellowBackground}, {"cxsDeleted", &cxsDeleted},
        {"cxsLabelActive", &cxsLabelActive}, {"cxs_green", &cxs_green}, {"cxs_BoldRed", &cxs_BoldRed},
        {"cxs_RedBackground", &cxs_RedBackground}, {"cxs_Greyedout", &cxs_Greyedout}};
    for (const auto &[styleName, style] : styles) {
        if (name == QLatin1String(styleName))
            return style;
    }
    return nullptr;
}

void TLayoutLook::apply(QWidget *layoutControl) const
{
    if (!layoutControl || !layoutControl->layout())
        return;
    QLayout *root = layoutControl->layout();
    root->setContentsMargins(rootOffsetHorz, rootOffsetVert, rootOffsetHorz, rootOffsetVert);
    root->setSpacing(itemOffset);
    // The padding is added to the root offsets and the sum stops at 0: offset 11 with padding -4
    // gives 7, with padding -15 it gives 0 instead of -4.
    const int horz = std::max(0, rootOffsetHorz + groupPadding);
    const int vert = std::max(0, rootOffsetVert + groupPadding);
    // findChildren searches recursively, so group boxes nested in other groups get the same
    // margins; a box without a layout is passed over.
    for (QGroupBox *group : layoutControl->findChildren<QGroupBox *>()) {
        if (QLayout *layout = group->layout()) {
            layout->setContentsMargins(horz, vert, horz, vert);
            layout->setSpacing(itemOffset);
        }
    }
}

TSkin::TSkin(const QString &name, const QPalette &palette)
    : m_name(name)
    , m_palette(palette)
{
}

// Names are compared exactly, including case; callers can test the result with isValid().
QColor TSkin::elementColor(const QString &group, const QString &element) const
{
    if (group == u"Common" && element == u"GroupPanelNoBorder")
        return m_palette.color(QPalette::Window);
    return QColor();
}

QStringList KnownSkinNames()
{
    return QStringList{QStringLiteral("WXI")} + QStyleFactory::keys();
}

// Keeps the spelling from the known list, so "wxi" yields a skin named "WXI". The skin holds its
// own QPalette, taken at this call: after the application's palette changes, a new lookup is
// needed to see the new colours.
std::shared_ptr<TSkin> FindSkin(const QString &name)
{
    for (const QString &known : KnownSkinNames()) {
        if (known.compare(name, Qt::CaseInsensitive) == 0)
            return std::make_shared<TSkin>(known, QApplication::palette());
    }
    return nullptr;
}

// Replaces the four tips as a whole, so it has to run again after a change of language.
void TTipRepository::retranslate()
{
    Union = {LangText(QStringLiteral("@DataModule.tip_Union"), QStringLiteral("Union")),
             LangText(QStringLiteral("@DataModule.tip_UnionText"),
                      QStringLiteral("Les œuvres de l'un ou l'autre des deux groupes, ou des deux."))};
    Intersection = {LangText(QStringLiteral("@DataModule.tip_Intersection"), QStringLiteral("Intersection")),
                    LangText(QStringLiteral("@DataModule.tip_IntersectionText"),
                             QStringLiteral("Les œuvres communes aux deux groupes."))};
    Difference = {LangText(QStringLiteral("@DataModule.tip_Difference"), QStringLiteral("Différence")),
                  LangText(QStringLiteral("@DataModule.tip_DifferenceText"),
                           QStringLiteral("Les œuvres du groupe ouvert moins celles du groupe choisi."))};
    SymmetricDifference = {
        LangText(QStringLiteral("@DataModule.tip_SymmetricDifference"), QStringLiteral("Différence symétrique")),
        LangText(QStringLiteral("@DataModule.tip_SymmetricDifferenceText"),
                 QStringLiteral("Les œuvres qui ne sont pas communes aux deux groupes."))};
}

} // namespace kest::core
