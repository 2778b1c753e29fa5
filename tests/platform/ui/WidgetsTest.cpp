/*
 * Exercises the kit's widgets mostly without a user: small in-memory models stand in for queries,
 * values are set by code, and user gestures are imitated by sent events or emitted signals. Lookup
 * boxes, vertical grid rows and tree nodes are bound to such models, and the tests read back
 * either the shown text or the record, to follow a value in both directions. Others check that
 * buttons follow their actions or menu items, that progress bars draw sparingly, and that progress
 * and alert windows free themselves. The models are owned by the tests and must stay alive while a
 * widget reads them.
 */
#include "core/Utils_UI.h"
#include "platform/ui/AlertWindow.h"
#include "platform/ui/BandedGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LookupComboBox.h"
#include "platform/ui/MenuOwner.h"
#include "platform/ui/ProgressWindow.h"
#include "platform/ui/Ribbon.h"
#include "platform/ui/TreeList.h"
#include "platform/ui/VerticalGrid.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QHeaderView>
#include <QSizeGrip>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace kest::ui;

namespace {

// Builds a table whose header texts are the field names, which is how the widgets find their
// columns. A row should hold one value per field, in the same order; an empty QVariant stands for
// NULL.
std::unique_ptr<QStandardItemModel> listModel(const QStringList &fields, const QList<QVariantList> &rows)
{
    auto m = std::make_unique<QStandardItemModel>(0, int(fields.size()));
    m->setHorizontalHeaderLabels(fields);
    for (const QVariantList &r : rows) {
        QList<QStandardItem *> items;
        for (const QVariant &v : r) {
            auto *it = new QStandardItem;
            // The value is stored as a variant rather than as text, so numbers, booleans and dates
            // keep their type. QStandardItem uses one value for editing and display, so either
            // role reads it.
            it->setData(v, Qt::EditRole);
            items.append(it);
        }
        // The model takes ownership of the items, so they are not freed here.
        m->appendRow(items);
    }
    return m;
}

// Sends one wheel event straight to the widget and returns once it has been handled. A delta of
// 120 is one notch of an ordinary wheel, and the sign gives the direction.
void sendWheel(QWidget *w, int delta)
{
    QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(LookupCombo, NullReadsNullAndTheWheelNeverChangesTheValue)
{
    auto languages = listModel({"idlanguage", "name_en"}, {{1, "French"}, {2, "English"}, {3, "German"}});
    LookupComboBox box;
    box.setLookup(LookupList::fromModel(languages.get(), "idlanguage", "name_en"));
    EXPECT_EQ(box.displayText(), "<NULL>");
    EXPECT_TRUE(box.value().isNull());

    box.setValue(2);
    EXPECT_EQ(box.displayText(), "English");
    QVariant changed;
    // Connected after the first setValue(), so that only the wheel, and later the Delete key, can
    // fill the variable.
    QObject::connect(&box, &LookupComboBox::valueChanged, [&](const QVariant &v) { changed = v; });
    // The middle entry is selected and the wheel turned both ways, so there is a neighbour to move
    // to each time; a box that reacted would report a change.
    sendWheel(&box, -120);
    sendWheel(&box, 120);
    EXPECT_EQ(box.value().toInt(), 2);
    EXPECT_FALSE(changed.isValid());

    // A key of no entry shows as NULL; Delete clears to NULL.
    box.setValue(99);
    // The key 99 is in no row, so no entry is selected.
    EXPECT_EQ(box.currentIndex(), -1);
    box.setValue(3);
    // Selecting everything first makes Delete act on the whole text and not on one character.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_Delete);
    EXPECT_TRUE(box.value().isNull());
    EXPECT_EQ(box.displayText(), "<NULL>");
    EXPECT_TRUE(changed.isNull());
}

TEST(LookupCombo, AListReadAfterTheBoxWasSetUpShowsItsTexts)
{
    // A list whose query opens after the window built its boxes: no columns yet.
    auto societies = listModel({"idsprd", "name"}, {{1, "ACUM"}, {3, "AEPI"}});
    // A proxy without a source has no columns, so the field names given to the box cannot be found
    // yet. They have to be looked up again when the source arrives.
    QSortFilterProxyModel list;
    LookupComboBox box;
    box.setLookup(LookupList::fromModel(&list, "idsprd", "name"));
    list.setSourceModel(societies.get());
    // NULL stays NULL and shows nothing of the rows; a key shows its name.
    EXPECT_EQ(box.currentText(), "");
    // Two different texts: the combo box's own is empty, while displayText() spells out the NULL.
    EXPECT_EQ(box.displayText(), "<NULL>");
    box.setValue(3);
    EXPECT_EQ(box.currentText(), "AEPI");
}

TEST(LookupCombo, ADropDownOfSeveralFieldsReadAfterTheBoxShowsTheListedFieldsAlone)
{
    auto actors = listModel({"idad", "nomad", "roles", "codeipi", "nboeu"}, {{1, "Alpha", "A", "123", 4}});
    QSortFilterProxyModel list;
    LookupComboBox box;
    // The last argument names the fields to list. The key idad is not among them, so it must stay
    // hidden although the box needs it.
    LookupList l = LookupList::fromModel(&list, "idad", "nomad", {"nomad", "codeipi"});
    // Captions go with the listed fields by position: "Nom" heads nomad and "Code IPI" heads
    // codeipi.
    l.listCaptions = {"Nom", "Code IPI"};
    box.setLookup(l);
    list.setSourceModel(actors.get()); // the query opens after the window built its boxes
    auto *table = qobject_cast<QTableView *>(box.view());
    ASSERT_NE(table, nullptr);
    QStringList shown;
    // Collects the headers of the columns left visible. Three of the five, idad, roles and nboeu,
    // have to be hidden even though they appeared after setLookup().
    for (int c = 0; c < table->model()->columnCount(); ++c)
        if (!table->isColumnHidden(c))
            shown << table->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(shown, QStringList({"Nom", "Code IPI"}));
}

TEST(LookupCombo, BoundBoxFollowsAndWritesItsField)
{
    auto languages = listModel({"idlanguage", "name_en"}, {{1, "French"}, {2, "English"}});
    auto work = listModel({"idoeu", "idlanguage"}, {{42, QVariant()}});
    LookupComboBox box;
    box.setLookup(LookupList::fromModel(languages.get(), "idlanguage", "name_en"));
    // The box is tied to one record, row 0, and one field by name. It starts with that field's
    // NULL.
    box.setDataBinding(work.get(), 0, "idlanguage");
    EXPECT_EQ(box.displayText(), "<NULL>");
    work->setData(work->index(0, 1), 1);
    EXPECT_EQ(box.displayText(), "French");
    // Selecting an entry by code is not a user's choice, and Qt emits activated() only for the
    // latter, so the signal is emitted by hand. Entry 1 is English, whose key 2 must land in the
    // record.
    box.setCurrentIndex(1);
    Q_EMIT box.activated(1);
    EXPECT_EQ(work->index(0, 1).data(Qt::EditRole).toInt(), 2);
}

TEST(LookupCombo, ChoosingTheValueAgainIsAChoiceButNoChange)
{
    LookupComboBox box;
    box.setLookup(LookupList::fromItems({{1, "Un"}, {2, "Deux"}}));
    box.setValue(1);
    QList<QVariant> changed, chosen;
    QObject::connect(&box, &LookupComboBox::valueChanged, [&](const QVariant &k) { changed << k; });
    QObject::connect(&box, &LookupComboBox::chosen, [&](const QVariant &k) { chosen << k; });
    // Stands for a user who opens the list and picks the current entry again: chosen is emitted,
    // valueChanged is not.
    Q_EMIT box.activated(box.currentIndex());
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(chosen, QList<QVariant>{1});
    Q_EMIT box.activated(1);
    EXPECT_EQ(changed, QList<QVariant>{2});
    // The second pick gave both signals, so chosen holds 1 and 2 while changed holds only 2.
    EXPECT_EQ(chosen, (QList<QVariant>{1, 2}));
    box.setValue(1); // by the program: neither
    EXPECT_EQ(chosen.size(), 2);
}

TEST(MenuOwner, AButtonThatOpensAMenuFollowsItsItems)
{
    QToolButton button;
    auto *menu = new QMenu(&button);
    QAction *one = menu->addAction("un");
    menu->addSeparator();
    QMenu *sub = menu->addMenu("sous-menu");
    QAction *deep = sub->addAction("profond");
    one->setEnabled(false);
    deep->setEnabled(false);
    button.setMenu(menu);
    QAction owner;
    // Two forms are used: the button follows the menu it already has, so setMenu() must come
    // first, while the plain action is told which menu to follow.
    enableWithItems(&button);
    enableWithItems(&owner, sub);
    // Only disabled items (a separator is none, an empty sub-menu neither).
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(owner.isEnabled());
    // The sub-menu's own entry is disabled as well, which is why it does not count as an enabled
    // item for the button above it.
    EXPECT_FALSE(sub->menuAction()->isEnabled());
    // An item of the sub-menu enables it, and so its parent's button.
    deep->setEnabled(true);
    // The change climbs two levels, from the item to the sub-menu's entry and on to the button,
    // while "un" is still disabled.
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_TRUE(button.isEnabled());
    deep->setEnabled(false);
    EXPECT_FALSE(button.isEnabled());
    one->setEnabled(true);
    EXPECT_TRUE(button.isEnabled());
    // Removing or adding an item counts as much as enabling one. "un" was the only enabled item,
    // so without it the button goes off until "nouveau" arrives.
    menu->removeAction(one);
    EXPECT_FALSE(button.isEnabled());
    menu->addAction("nouveau");
    EXPECT_TRUE(button.isEnabled());
}

TEST(LookupCombo, PopupFilterIsAskedEachTimeTheListOpens)
{
    auto holders = listModel({"idad", "nom", "isgroupead"}, {{1, "Dupont", false}, {2, "Groupe X", true}, {3, "Martin", QVariant()}});
    LookupComboBox box;
    LookupList l = LookupList::fromModel(holders.get(), "idad", "nom");
    // True keeps a row in the list. NULL reads as false here, so Martin, whose flag is not set, is
    // kept.
    l.popupFilter = [](const QAbstractItemModel *m, int row) { return !m->index(row, 2).data(Qt::EditRole).toBool(); };
    box.setLookup(l);
    // Before the first opening the filter has not been applied, so all three are counted. The
    // first opening drops Groupe X; once Dupont is flagged too, the next one leaves only Martin.
    EXPECT_EQ(box.count(), 3);
    box.showPopup();
    EXPECT_EQ(box.count(), 2);
    box.hidePopup();
    holders->setData(holders->index(0, 2), true);
    box.showPopup();
    EXPECT_EQ(box.count(), 1);
    box.hidePopup();
    // A value filtered out of the list still shows its text.
    box.setValue(2);
    // The text is looked up among all the entries, not just those the filter left in the list.
    EXPECT_EQ(box.displayText(), "Groupe X");
}

TEST(LookupCombo, GridDropDownShowsChecksWrappedTextsAndKeepsTheSizeTheUserGave)
{
    auto queries = listModel({"filename", "name", "desc", "official"},
                             {{"/q/a.sql", "Alpha", "A long description that wraps", true},
                              {"/q/b.sql", "Beta", "", QVariant()}});
    LookupComboBox box;
    LookupList l = LookupList::fromModel(queries.get(), "filename", "name", {"name", "desc", "official"});
    // Written with a capital although the field is "official": the name must match whatever its
    // case.
    l.checkFields = {"Official"};
    l.memoFields = {"desc"};
    l.memoLines = 2;
    l.resizableDropDown = true;
    box.setLookup(l);
    const QAbstractItemModel *shown = box.model();
    // The box keeps the columns of its source, so official is column 3 although it is the third
    // field listed: column 0 is the file name used as key.
    EXPECT_EQ(shown->index(0, 3).data(Qt::CheckStateRole), QVariant(Qt::Checked));
    EXPECT_EQ(shown->index(1, 3).data(Qt::CheckStateRole), QVariant(Qt::Unchecked)) << "an empty value is unchecked";
    EXPECT_FALSE(shown->index(0, 3).data(Qt::DisplayRole).isValid()) << "a check box shows no text";
    EXPECT_EQ(shown->index(0, 2).data(Qt::ToolTipRole), QVariant("A long description that wraps"));
    auto *table = qobject_cast<QTableView *>(box.view());
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->wordWrap());
    // Two memo lines ask for rows at least two text lines high; only a minimum is checked, since
    // margins may add to it.
    EXPECT_GE(table->verticalHeader()->defaultSectionSize(), 2 * box.fontMetrics().lineSpacing());

    box.show();
    box.showPopup();
    QWidget *popup = box.view()->window();
    // Guards the resize below: if the list had no window of its own, the test would resize the box
    // itself.
    ASSERT_NE(popup, box.window());
    EXPECT_NE(popup->findChild<QSizeGrip *>("dropDownGrip"), nullptr);
    popup->resize(700, 400);
    box.hidePopup();
    box.showPopup();
    // Opening the list normally works out a size for it; the one given by the user before closing
    // has to win, here 700 by 400.
    EXPECT_EQ(box.view()->window()->size(), QSize(700, 400));
    box.hidePopup();
}

TEST(VerticalGridRows, CategoriesVisibilityReadOnlyAndBinding)
{
    auto work = listModel({"idoeu", "interprete", "ismusiclibrary", "duree", "idlanguage"},
                          {{42, "Anne", false, QVariant(), 2}});
    auto languages = listModel({"idlanguage", "name_en"}, {{1, "French"}, {2, "English"}});
    VerticalGrid grid;
    grid.addCategory("catGeneral", "Généralités");
    // The field is left empty in this row and is then taken from the row's name, so it reads the
    // record's "interprete". The rows further down rely on this too, except the language.
    grid.addRow({VerticalGrid::Row::Kind::Editor, "interprete", "Interprète(s)", {}, {}, {}, true, false, 0}, "catGeneral");
    VerticalGrid::Row lib;
    lib.name = "ismusiclibrary";
    lib.caption = "Librairie musicale";
    grid.addRow(lib, "catGeneral");
    VerticalGrid::Row lang;
    lang.name = "rowLanguage";
    // Needed because the row's name is not the name of a field; without it the binding would look
    // for "rowLanguage" in the record.
    lang.field = "idlanguage";
    lang.caption = "Langue";
    lang.edit.lookup = LookupList::fromModel(languages.get(), "idlanguage", "name_en");
    grid.addRow(lang, "catGeneral");
    grid.addCategory("catHRF2", "HRF2");
    VerticalGrid::Row id;
    id.name = "idoeu";
    id.caption = "N°";
    id.readOnly = true;
    grid.addRow(id, "catHRF2");
    grid.setCategoryExpanded("catHRF2", false);
    // Binds the grid to record 0 only after the rows are in place. The language row then shows the
    // name found for key 2, not the key.
    grid.bindToModel(work.get(), 0);

    EXPECT_EQ(grid.rowNames(), (QStringList{"catGeneral", "interprete", "ismusiclibrary", "rowLanguage", "catHRF2", "idoeu"}));
    EXPECT_EQ(grid.displayText("rowLanguage"), "English");
    EXPECT_EQ(grid.value("interprete").toString(), "Anne");
    // Displayed means really on screen: a row in a folded category is not, though nobody hid the
    // row itself.
    EXPECT_TRUE(grid.isRowDisplayed("interprete"));
    EXPECT_FALSE(grid.isRowDisplayed("idoeu")); // folded category

    // Writing goes into the record; the record's changes show.
    EXPECT_TRUE(grid.setValue("interprete", "Paul"));
    EXPECT_EQ(work->index(0, 1).data().toString(), "Paul");
    work->setData(work->index(0, 4), 1);
    EXPECT_EQ(grid.displayText("rowLanguage"), "French");
    // Read-only rows and categories take no value through the grid.
    const QAbstractItemModel *m = grid.model();
    // Categories are the top level of the model and their rows are children; column 0 holds the
    // caption and column 1 the value. HRF2 is the second category, and its first row is the
    // read-only number.
    const QModelIndex hrf2 = m->index(1, 0);
    EXPECT_FALSE(m->index(0, 1, hrf2).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(m->index(0, 1, m->index(0, 0)).flags() & Qt::ItemIsEditable);

    grid.setRowVisible("ismusiclibrary", false);
    EXPECT_FALSE(grid.isRowDisplayed("ismusiclibrary"));

    // Unbound, a grid keeps its own values.
    grid.bindToModel(nullptr);
    grid.setValue("interprete", "X");
    EXPECT_EQ(grid.value("interprete").toString(), "X");
}

TEST(VerticalGridRows, EditorCommitsItsValue)
{
    auto rec = listModel({"sheetrateforcreators"}, {{10.0}});
    VerticalGrid grid;
    VerticalGrid::Row r;
    r.name = "sheetrateforcreators";
    r.caption = "% partitions";
    r.edit.displayFormat = "0.00 %";
    grid.addRow(r);
    grid.bindToModel(rec.get(), 0);
    grid.show();
    // The percent sign is only text: 10.0 shows as "10,00 %" and is not multiplied by 100. The
    // point of the format becomes the comma of the display.
    EXPECT_EQ(grid.displayText("sheetrateforcreators"), "10,00 %");
    grid.editRow("sheetrateforcreators");
    QLineEdit *edit = nullptr;
    // Item views make their editors children of the viewport, so the open one is found among its
    // direct children.
    for (QWidget *w : grid.viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (auto *e = qobject_cast<QLineEdit *>(w))
            edit = e;
    ASSERT_NE(edit, nullptr);
    // Typed with a decimal comma, as shown; the record must receive the number 33.5 and not a
    // text.
    edit->setText("33,5");
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents(); // the view commits on its next turn
    EXPECT_DOUBLE_EQ(rec->index(0, 0).data(Qt::EditRole).toDouble(), 33.5);
}

TEST(VerticalGridHelpers, HeightFollowsShownRowsAndAdvancedRowsHide)
{
    VerticalGrid grid;
    grid.setDefaultRowHeight(20);
    for (int i = 0; i < 5; ++i) {
        VerticalGrid::Row r;
        r.name = QString("r%1").arg(i);
        r.caption = r.name;
        // Rows r3 and r4 get the tag 1, which is what HideRowsOfKind() goes by when called with
        // the grid alone.
        r.tag = i >= 3 ? 1 : 0; // two advanced rows
        grid.addRow(r);
    }
    grid.setRowVisible("r1", false);
    // r1 is hidden before the fit, so only four of the five rows count: 4 * 21 + 3 = 87.
    kest::FitVerticalGridHeight(&grid);
    // 4 shown rows of 20 + a line each, a border above and below, one more line.
    EXPECT_EQ(grid.height(), 4 * 21 + 2 + 1);
    kest::HideRowsOfKind(&grid);
    EXPECT_FALSE(grid.isRowVisible("r3"));
    EXPECT_FALSE(grid.isRowVisible("r1")); // stays hidden
    EXPECT_TRUE(grid.isRowVisible("r2"));
    // Hiding rows also fits the height again, with no separate call: r0 and r2 are left, so 2 * 21
    // + 3 = 45.
    EXPECT_EQ(grid.height(), 2 * 21 + 3);
    // Shows every row, including r1, which had been hidden separately, and fits the height again:
    // 5 * 21 + 3 = 108.
    kest::ShowAllRows(&grid);
    EXPECT_EQ(grid.height(), 5 * 21 + 3);
    // Vertical lines take no height, so a row counts 20 and the closing line goes too: 5 * 20 + 2
    // = 102. Changing the lines does not resize the grid by itself, hence the new fit.
    grid.setGridLines(VerticalGrid::GridLines::Vertical);
    kest::FitVerticalGridHeight(&grid);
    EXPECT_EQ(grid.height(), 5 * 20 + 2);
}

TEST(StepProgress, DrawsAtMostOncePerPercent)
{
    struct Case {
        int maximum;
        int position;
        bool drawn;
        QString text;
    };
    // With a maximum of 1000 one percent is 10 steps, so 5 and 9 are skipped and 10 is drawn. With
    // 50 a single step is already 2 percent, so every position may be drawn: 7 gives 14 % and 49
    // gives 98 %.
    const QList<Case> cases = {
        {1000, 5, false, ""}, {1000, 9, false, ""}, {1000, 10, true, "10/1000 (1 %)"},
        {1000, 20, true, "20/1000 (2 %)"}, {1000, 1000, true, "1000/1000 (100 %)"},
        {50, 7, true, "7/50 (14 %)"}, {50, 49, true, "49/50 (98 %)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1 of %2").arg(c.position).arg(c.maximum).toStdString());
        // A new bar per case: its value equals the position only if the call set it, and a skipped
        // call leaves the empty format.
        QProgressBar bar;
        bar.setRange(0, c.maximum);
        bar.setFormat("");
        kest::StepProgressBar(&bar, c.position);
        EXPECT_EQ(bar.value() == c.position, c.drawn);
        EXPECT_EQ(bar.text(), c.text);
    }
    // Maximum 0: the position is set, the text stays as it was.
    QProgressBar bar;
    bar.setRange(0, 0);
    bar.setFormat("avant");
    kest::StepProgressBar(&bar, 3);
    // The format is read here instead of the text, since Qt gives an empty text for a bar whose
    // range is 0 to 0.
    EXPECT_EQ(bar.format(), "avant");
}

TEST(EmptyDate, TheCalendarOfAnEmptyDateOpensOnThisMonthAndAGivenDateOnItsOwn)
{
    QDateEdit edit;
    edit.setCalendarPopup(true);
    edit.setDisplayFormat("dd/MM/yyyy");
    edit.setMinimumDate(QDate(1900, 1, 1));
    // Qt shows this text in place of the minimum date, so 1 January 1900 plays the part of an
    // empty date. It has to be a space, because an empty text turns the feature off.
    edit.setSpecialValueText(" ");
    edit.setDate(QDate(1900, 1, 1));
    // Without this the calendar would open on the month of the date held, January 1900.
    kest::TypeOverEmptyDate(&edit);
    edit.resize(200, 24);
    edit.show();
    QCalendarWidget *calendar = edit.calendarWidget();
    ASSERT_NE(calendar, nullptr);
    auto openCalendar = [&] {
        // Clicks near the right edge, where the drop-down arrow is, because the calendar has to be
        // opened by the user's own way in for its month to be set.
        QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(edit.width() - 5, edit.height() / 2));
        QApplication::processEvents();
        EXPECT_TRUE(calendar->isVisible());
    };
    openCalendar();
    const QDate today = QDate::currentDate();
    EXPECT_EQ(calendar->yearShown(), today.year());
    EXPECT_EQ(calendar->monthShown(), today.month());
    // Closes the pop-up so that the next click opens it again instead of closing it.
    calendar->window()->hide();

    edit.setDate(QDate(2021, 3, 15));
    openCalendar();
    EXPECT_EQ(calendar->yearShown(), 2021);
    EXPECT_EQ(calendar->monthShown(), 3);
    calendar->window()->hide();
}

TEST(ProgressWindows, BarOnlyWithAMaximum)
{
    // A QPointer becomes null when its object is destroyed, which lets the test see that
    // CloseProgressWindow() really frees the window and does so before returning.
    QPointer<ProgressWindow> none = ShowProgressWindow("Création de la base...", 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->windowTitle(), "Initialisations...");
    EXPECT_EQ(none->size(), QSize(300, 90));
    EXPECT_EQ(none->label()->text(), "Création de la base...");
    EXPECT_EQ(none->bar(), nullptr);
    // No close button: the window is ended by the code that opened it.
    EXPECT_FALSE(none->windowFlags() & Qt::WindowCloseButtonHint);
    SetProgressWindowPosition(none, 5); // no bar: nothing happens
    CloseProgressWindow(none);
    EXPECT_TRUE(none.isNull());

    ProgressWindow *withBar = ShowProgressWindow("Téléchargement", 200);
    ASSERT_NE(withBar->bar(), nullptr);
    EXPECT_EQ(withBar->bar()->maximum(), 200);
    SetProgressWindowPosition(withBar, 120);
    EXPECT_EQ(withBar->bar()->value(), 120);
    CloseProgressWindow(withBar);
    // A null window is accepted, so callers may report progress without checking that they have
    // one.
    SetProgressWindowPosition(nullptr, 1);
}

TEST(Alerts, ScriptedAlertsAreRecordedAndOpenNoWindow)
{
    // This test has no fixture to clear the script of Dialogs, so it does so itself at both ends;
    // records left by others would upset the count of two.
    Dialogs::resetScript();
    QuickAlert().show("Création de groupe", "Groupe Pop créé");
    Alert().show("Mise à jour", "Une nouvelle version est disponible");
    ASSERT_EQ(Dialogs::shown().size(), 2);
    EXPECT_EQ(Dialogs::shown().at(0).kind, "alert");
    EXPECT_EQ(Dialogs::shown().at(0).caption, "Création de groupe");
    EXPECT_EQ(Dialogs::shown().at(0).text, "Groupe Pop créé");
    // A scripted alert must leave no window behind. The two kinds differ in how long they stay,
    // 3000 against 5000.
    EXPECT_TRUE(QuickAlert().windows().isEmpty());
    EXPECT_EQ(QuickAlert().displayTime(), 3000);
    EXPECT_EQ(Alert().displayTime(), 5000);
    Dialogs::resetScript();
}

TEST(Alerts, TheWindowShowsCaptionAndTextAndFreesItself)
{
    // Nothing is deleted here: the window frees itself after its short display time, and the
    // QPointer shows when it has.
    QPointer<AlertWindow> w = new AlertWindow("Création de groupe", "Groupe Pop créé", 10);
    EXPECT_GE(w->width(), 300);
    EXPECT_EQ(w->caption(), "Création de groupe");
    w->start();
    // Far longer than the display time of 10, to leave room for whatever the window does while
    // closing.
    QTest::qWait(600);
    // Carries out deletions still waiting in the event queue, so that the pointer is null by the
    // time it is read.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(RibbonBar, TabsGroupsAndButtonsFollowTheirActions)
{
    Ribbon ribbon;
    RibbonTab *home = ribbon.addTab("tabCatalogue", "Catalogue");
    RibbonTab *dev = ribbon.addTab("tabVorel", "Maintenance");
    RibbonGroup *works = home->addGroup("grpWorks", "Œuvres");
    QAction works1("Œuvres");
    works1.setObjectName("aWorks");
    QAction small1("Groupes"), small2("Disques"), small3("Films"), small4("Recueils");
    QToolButton *large = works->addLargeButton(&works1);
    for (QAction *a : {&small1, &small2, &small3, &small4})
        works->addSmallButton(a);
    EXPECT_EQ(works->buttons().size(), 5);
    EXPECT_EQ(large->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // The button is found from its action; small ones have their text beside the icon, large ones
    // under it.
    EXPECT_EQ(ribbon.buttonFor(&small3)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

    // Only the action is changed from here on; text and enabled state must reach the button that
    // was made earlier.
    works1.setText("Works");
    EXPECT_EQ(large->text(), "Works");
    works1.setEnabled(false);
    EXPECT_FALSE(large->isEnabled());

    ribbon.setTabVisible("tabVorel", false);
    EXPECT_FALSE(ribbon.isTabVisible("tabVorel"));
    ribbon.setTabCaption("tabCatalogue", "Catalog");
    EXPECT_EQ(ribbon.tabCaption("tabCatalogue"), "Catalog");
    // The tab was hidden just above, and choosing it still makes it the current one.
    ribbon.setCurrentTab("tabVorel");
    EXPECT_EQ(ribbon.currentTab(), "tabVorel");
    EXPECT_EQ(home->group("grpWorks"), works);
    Q_UNUSED(dev)
}

TEST(TreeLists, NodesHangUnderTheirParentsKey)
{
    // chn2 is a node's path, chn its parent's; two lettrages give two roots.
    auto rows = listModel({"chn2", "chn", "r_idad", "role", "r_ctrl"},
                          {{"{1,10}", "{}", 10, "E", true},
                           {"{1,10,2,20}", "{1,10}", 20, "SE", true},
                           {"{1,30}", "{}", 30, "E", false},
                           {"{1,10,2,30}", "{1,10}", 30, "SE", true},
                           {"{9,9}", "{9,9}", 40, "E", true}}); // its own parent: a root
    TreeList tree;
    auto holders = listModel({"idad", "nom"}, {{10, "Dupont"}, {20, "Nord"}, {30, "Martin"}, {40, "Lui"}});
    ColumnDef holder;
    holder.field = "r_idad";
    holder.edit.lookup = LookupList::fromModel(holders.get(), "idad", "nom");
    ColumnDef role;
    role.field = "role";
    role.alignment = Qt::AlignCenter;
    tree.setColumns({holder, role});
    // A row hangs under the row whose chn2 equals its chn: rows 1 and 3 name "{1,10}", the path of
    // row 0. "{}" is the path of no row, so rows 0 and 2 are roots.
    tree.setFlatModel(rows.get(), "chn2", "chn");
    // Makes the collapse() further down have no effect; row 0 has children, so it could otherwise
    // be folded.
    tree.setCollapsible(false);
    // Nodes are named by their row in the flat model, not by their place in the tree, so the roots
    // are 0, 2 and 4.
    EXPECT_EQ(tree.rootRows(), (QList<int>{0, 2, 4}));
    EXPECT_EQ(tree.childRows(0), (QList<int>{1, 3}));
    EXPECT_EQ(tree.parentRow(3), 0);
    EXPECT_EQ(tree.displayText(3, "r_idad"), "Martin");
    tree.collapse(tree.indexOfSourceRow(0));
    EXPECT_TRUE(tree.isExpanded(tree.indexOfSourceRow(0)));

    // The style is decided from the source row, with column 4 being r_ctrl. Returning nothing
    // leaves the node its usual look; row 2 is the only one with false.
    tree.setNodeStyle([](const QAbstractItemModel *m, int row) -> std::optional<CellStyle> {
        if (!m->index(row, 4).data(Qt::EditRole).toBool()) {
            CellStyle s = CellStyle::text(Qt::gray);
            s.italic = true;
            return s;
        }
        return std::nullopt;
    });
    EXPECT_TRUE(tree.indexOfSourceRow(2).data(Qt::FontRole).value<QFont>().italic());
    // Searches the stored key, not the name shown for it: 20 is in row 1, which becomes the
    // focused row although it is a child.
    EXPECT_TRUE(tree.locate("r_idad", 20));
    EXPECT_EQ(tree.focusedSourceRow(), 1);
}

TEST(BandedGrids, BandsPlaceAndHideTheirColumns)
{
    auto rows = listModel({"idroyalty", "description", "qpdep", "qpdrm", "qpetdep", "qpmaster"},
                          {{1, "a", 50.0, 50.0, 10.0, 0.0}});
    BandedGrid grid;
    grid.setModel(rows.get());
    // Each band has a name, a caption, its columns in order and whether it starts visible.
    // idroyalty is in no band, so it does not come before the columns that are.
    grid.setBands({{"fixed", "", {"description"}, true},
                   {"dom", "Reversements sur droits domestiques", {"qpdep", "qpdrm"}, true},
                   {"foreign", "Droits étrangers", {"qpetdep"}, true},
                   {"master", "Droits master", {"qpmaster"}, false}});
    EXPECT_EQ(grid.visualOrder().mid(0, 4), (QStringList{"description", "qpdep", "qpdrm", "qpetdep"}));
    EXPECT_FALSE(grid.isColumnVisible("qpmaster"));
    EXPECT_EQ(grid.bandOf("qpdrm"), "dom");
    // Showing or hiding a band carries its columns along: qpmaster appears, and hiding "dom" takes
    // qpdep away.
    grid.setBandVisible("master", true);
    EXPECT_TRUE(grid.isColumnVisible("qpmaster"));
    grid.setBandVisible("dom", false);
    EXPECT_FALSE(grid.isColumnVisible("qpdep"));
    grid.resize(600, 200);
    grid.show();
    EXPECT_FALSE(grid.grab().isNull());
}

TEST(KitPaint, VerticalGridRibbonAndAlertPaint)
{
    const QString dir = qEnvironmentVariable("KEST_UI_SNAPSHOT_DIR");
    auto keep = [&](QWidget &w, const char *name) {
        w.show();
        QApplication::processEvents();
        const QPixmap shot = w.grab();
        EXPECT_FALSE(shot.isNull()) << name;
        if (!dir.isEmpty())
            shot.save(dir + "/" + name + ".png");
    };
    auto work = listModel({"idsociete", "interprete", "ismusiclibrary", "datedepotsacem", "sheetrateforcreators", "depotsacem"},
                          {{1, "Anne Sylvestre", true, QDate(2021, 3, 4), 50.0, "Commentaire"}});
    auto companies = listModel({"idsociete", "nom"}, {{1, "Éditions Zel"}});
    VerticalGrid grid;
    grid.setRowHeaderWidth(200);
    grid.addCategory("cat1", "Généralités");
    VerticalGrid::Row r;
    r.name = "idsociete";
    r.caption = "Société";
    r.edit.lookup = LookupList::fromModel(companies.get(), "idsociete", "nom");
    grid.addRow(r, "cat1");
    // The row is reset so that the lookup of the company does not pass to the next ones. The three
    // rows after that set only a new name and caption, and need nothing else cleared.
    r = {};
    r.name = "interprete";
    r.caption = "Interprète(s)";
    grid.addRow(r, "cat1");
    r.name = "ismusiclibrary";
    r.caption = "Librairie musicale";
    grid.addRow(r, "cat1");
    grid.addCategory("cat2", "Infos déclaration");
    r.name = "datedepotsacem";
    r.caption = "Date de dépôt";
    grid.addRow(r, "cat2");
    r.name = "sheetrateforcreators";
    r.caption = "% partitions";
    r.edit.displayFormat = "0.00 %";
    grid.addRow(r, "cat2");
    // Reset again, or the comment row would inherit the percent format.
    r = {};
    r.name = "depotsacem";
    r.caption = "Commentaire dépôt";
    r.readOnly = true;
    grid.addRow(r, "cat2");
    grid.bindToModel(work.get(), 0);
    grid.resize(420, 240);
    kest::FitVerticalGridHeight(&grid);
    keep(grid, "verticalgrid");

    Ribbon ribbon;
    RibbonGroup *g = ribbon.addTab("tabCat", "Catalogue")->addGroup("g1", "Œuvres");
    ribbon.addTab("tabImp", "Imports");
    QAction a1("Œuvres"), a2("Ayants droit"), a3("Groupes"), a4("Contrats"), a5("Annuaire");
    g->addLargeButton(&a1);
    g->addLargeButton(&a2);
    g->addSmallButton(&a3);
    g->addSmallButton(&a4);
    g->addSmallButton(&a5);
    // One action may have buttons in several groups: a5 is a small one in the first tab and a
    // large one here.
    ribbon.addTab("tabOutils", "Outils")->addGroup("g2", "Requêtes")->addLargeButton(&a5);
    ribbon.resize(520, 130);
    keep(ribbon, "ribbon");

    // start() is not called: a started alert deletes itself, as tested above, which must not
    // happen to one on the stack.
    AlertWindow alert("Création de groupe", "Groupe Pop créé", 100000);
    keep(alert, "alert");
}
