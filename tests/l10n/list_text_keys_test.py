"""The key lister (scripts/list-text-keys.py) on small sources, and the shipped
English file against the code.

Run: python3 -m unittest tests/l10n/list_text_keys_test.py (from the root)."""

import importlib.util
import os
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, 'scripts', 'list-text-keys.py')

_module = importlib.util.spec_from_file_location('list_text_keys', SCRIPT)
lister = importlib.util.module_from_spec(_module)
_module.loader.exec_module(lister)


def scan(*files):
    """The keys and French texts the lister finds in the given (path, source)
    files, and the places it could not read."""
    s = lister.Scan()
    s.dynamic = []
    for rel, src in files:
        lister.scan_file(rel, src, s)
    return {k: t for k, t, _ in s.entries}, s.dynamic, s


class HelpersAndCalls(unittest.TestCase):
    def test_helper_shapes_the_lister_follows(self):
        keys, dynamic, _ = scan(('src/tools/Sample.cpp', r'''
#include "statements/DecomptesV10_Texts.h"
const QString kForm = QStringLiteral("TFSample");
QString ft(const QString &component, const QString &text, const QString &property = QStringLiteral("Caption"))
{
    return FormText(kForm, component, property, text);
}
void TFSample::retranslate()
{
    bOk->setText(ft(QStringLiteral("bOk"), QStringLiteral("Valider")));
    eName->setToolTip(ft(QStringLiteral("eName"), QStringLiteral("Le nom"), QStringLiteral("Hint")));
    log(decomptes_texts::lt("Str_Interrupted", "Interrompu : "));
    Dialogs::ft(QStringLiteral("bNo"), QStringLiteral("Non"));
}
'''))
        self.assertEqual(keys, {
            # a default argument written with parentheses
            'TFSample.bOk.Caption': 'Valider',
            'TFSample.eName.Hint': 'Le nom',
            # a helper of an included header, called through its namespace
            '@DecomptesV10.Str_Interrupted': 'Interrompu : ',
        })  # and Dialogs::ft is not the file's helper
        self.assertEqual(dynamic, [])

    def test_template_calls_tables_with_constants_and_item_lists(self):
        keys, dynamic, _ = scan(
            ('src/exporting/wizard/ExportCatalogueV2.cpp', r'''
void TFExportCatalogueV2::build()
{
    auto button = [this](const char *name, const char *caption) {
        return control<QPushButton>(this, name, caption);
    };
    BNext = button("BNext", "Suivant");
    ckIncludeSE = control<QCheckBox>(page, "ckIncludeSE", "Inclure les sous-éditeurs");
}
'''),
            ('src/configuration/frameConfigCompanies.cpp', r'''
const char *const kImageHint = "Utilisez [BackSpace] "
                               "pour effacer";
const RowDef kRows[] = {
    {"imgtop", "Image en-tête", Kind::Image, "catStatements", kImageHint},
    {"nom", "Nom", Kind::Text, "catMain"},
};
'''),
            ('src/importing/ImportCataloguesWizard.cpp', r'''
QComboBox *itemsCombo(QWidget *parent, const char *name, std::initializer_list<const char *> items)
{
    return nullptr;
}
void TFImportCatalogues::build()
{
    cbUpdateWorks = itemsCombo(update, "cbUpdateWorks", {"Ne pas mettre à jour", "Écraser"});
    const QByteArray item = "liWorkCode" + QByteArray::number(i + 1);
}
'''))
        expected = {
            'TFExportCatalogueV2.BNext.Caption': 'Suivant',
            'TFExportCatalogueV2.ckIncludeSE.Caption': 'Inclure les sous-éditeurs',
            'frmConfigCompanies.vgCompaniesimgtop.Caption': 'Image en-tête',
            'frmConfigCompanies.vgCompaniesimgtop.Hint': 'Utilisez [BackSpace] pour effacer',
            'frmConfigCompanies.vgCompaniesnom.Caption': 'Nom',
            'TFImportCatalogues.cbUpdateWorks.Items0': 'Ne pas mettre à jour',
            'TFImportCatalogues.cbUpdateWorks.Items1': 'Écraser',
        }
        expected.update({'TFImportCatalogues.liWorkCode%d.Caption' % n: 'Code %d' % n for n in range(1, 10)})
        self.assertEqual(keys, expected)
        self.assertEqual(dynamic, [])


class ReportTexts(unittest.TestCase):
    def test_an_entry_is_read_when_its_box_is_drawn_for_its_form(self):
        _, dynamic, s = scan(('src/tools/Sample.cpp', r'''
#include "tools/DistributionReports.h"
const QString Form = QStringLiteral("TFSample");
void TFSample::BuildReport()
{
    Cell title = TextBox(QStringLiteral("mTitre"), 0, 0, 100, 8, QStringLiteral("TITRE"));
    for (const auto &c : columns)
        header(QStringLiteral("mHead") + QLatin1String(c.name), c.text);
    const char *names[] = {"totdep"};
    core::TranslateReport(*rep, Form);
}
'''), ('src/tools/DistributionReports.cpp', r'''
void SetPageFooter(ReportPage &page) { TextBox(QStringLiteral("mImprime"), 0, 0, 10, 6, QString()); }
'''))
        entries = {k.casefold(): (k, 'x', n) for n, k in enumerate([
            'TFSample.mTitre.Memo.UTF8W',      # a literal of the file
            'TFSample.mHeadtotdep.Memo.UTF8W',  # a prefix and a column joined
            'tfsample.MIMPRIME.memo.utf8w',     # drawn by a helper of an included header; any case
            'TFSample.mGone.Memo.UTF8W',        # no longer drawn
            'TFOther.mTitre.Memo.UTF8W',        # a form no report is given
            'TFSample.mTitre.Caption',          # not a report text
        ])}
        read = {entries[f][0] for f in lister.report_text_keys(s, entries)}
        self.assertEqual(read, {'TFSample.mTitre.Memo.UTF8W', 'TFSample.mHeadtotdep.Memo.UTF8W',
                                'tfsample.MIMPRIME.memo.utf8w'})
        self.assertEqual(dynamic, [])

    def test_a_form_the_lister_cannot_read_is_reported(self):
        _, dynamic, _ = scan(('src/tools/Sample.cpp', 'void f() { core::TranslateReport(*rep, formOf(this)); }'))
        self.assertEqual(dynamic, ['src/tools/Sample.cpp:1'])


class ShippedEnglish(unittest.TestCase):
    def test_the_english_file_gives_every_key_the_code_reads_and_the_lister_reads_every_call(self):
        run = subprocess.run([sys.executable, SCRIPT, '--check', os.path.join(ROOT, 'data', 'lang', 'en.txt')],
                             capture_output=True, text=True, cwd=ROOT)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertNotIn('warning:', run.stderr)


if __name__ == '__main__':
    unittest.main()
