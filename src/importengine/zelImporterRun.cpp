// The import run: files in the order added, their passes, their sheets and
// the sheets' passes, each read by the line loop of ProcessTab; the run-time
// reset, the switch to data reading once the headers are complete, the file
// scripts, the progress events, the verdict and the table dump.

#include "importengine/zelImporter.h"
#include "importengine/zelImporterText.h"
#include "importengine/zelImporterTexts.h"

#include "core/DelphiFormat.h"

#include <QFileInfo>

#include <exception>

namespace kest::importengine {

namespace {

// Rethrows the stored exception so that the typed catch clauses can pick its text. The clauses are
// tried from the top, so the engine's own types are matched before the general std::exception;
// anything else gives "?".
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EImporterException &e) {
        return e.message();
    } catch (const EFilterFileError &e) {
        return e.message();
    } catch (const kest::UtilityError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("?");
}

} // namespace

// ---------------------------------------------------------------- scripts

bool TImporter::runScript(TImpScript *script, QString *error)
{
    // Both ways a script can fail end in one message form, "text at proc.position". An error the
    // script reports itself keeps its numbers, for example "... at 0.12". An exception carries no
    // position, so it gets 0.0.
    try {
        if (script->execute())
            return true;
        *error = Fmt(QStringLiteral("%s at %d.%d"), script->errorText(), script->errorProcNo(),
                     script->errorPosition());
    } catch (const EImporterException &e) {
        *error = e.message() + QStringLiteral(" at 0.0");
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what()) + QStringLiteral(" at 0.0");
    }
    return false;
}

// ---------------------------------------------------------------- the run

impProcessResultStatus TImporter::DoImport(bool CheckOnly, int AMaxLigne, TImporterLogCallback AOnLog,
                                           TImporterProgressCallback AOnProgress, TImporterPostCallback AOnPost,
                                           TImporterReloadCallback AOnReload, TImporterResaveCallback AOnResave)
{
    // The callbacks are in place before the first progress event below. Scripts reach OnReload and
    // OnResave through the importer as well.
    OnLog = std::move(AOnLog);
    OnProgress = std::move(AOnProgress);
    OnPost = std::move(AOnPost);
    OnReload = std::move(AOnReload);
    OnResave = std::move(AOnResave);
    // The native script functions ask for this pointer first, so it must be set before the first
    // script of the run.
    CurrentImporter = this;
    // Compiled scripts hold the address of UserAbort as their interrupt flag, and the loops below
    // test it too. A value left over from an earlier run would stop this one at once.
    UserAbort = false;
    FatalError = false;
    SomeDataPosted = false;
    m_failedFiles.clear();

    auto progress = [this](impProgressEventType pet) {
        if (OnProgress)
            OnProgress(this, pet);
    };

    status_action = tr::AnalyseDuFichier();
    progress(petStatusupdate);

    impProcessResultStatus result = prsOk;
    // An exception is held here until the final status has been sent and logged, then thrown on to
    // the caller.
    std::exception_ptr error;
    try {
        if (FFilenames.isEmpty()) {
            result = prsFatalError;
            status_action = tr::AucunFichier();
        } else {
            // Both globals are registered by address, so the run only assigns the members when the
            // file or the sheet changes. They are registered before the first script can ask for
            // "%filename" or "%tabname".
            AddGlobalField(QStringLiteral("filename"), iftString, &m_fileNameGlobal);
            AddGlobalField(QStringLiteral("tabname"), iftString, &m_tabNameGlobal);

            for (currFilenumber = 0; currFilenumber < FFilenames.size() && !UserAbort && !FatalError;
                 ++currFilenumber) {
                // Cleared for each file, because the outcome of OpenInputFile is read from these
                // two members and must not be mixed up with that of the file before.
                status_lastresult = prsOk;
                status_lasterror.clear();
                progress(petNewfile);

                const QString path = FFilenames.at(currFilenumber);
                const QString shortName = QFileInfo(path).fileName();
                try {
                    OpenInputFile(path);
                } catch (...) {
                    // An exception while opening ends the whole run. A failure reported through
                    // status_lastresult only skips this file and lets the next one be read. Both
                    // paths record the name.
                    m_failedFiles.append(shortName);
                    throw;
                }
                m_fileNameGlobal = ImpVariant(shortName);

                if (status_lastresult == prsOk) {
                    // The file's first pass is about to start: a table zone
                    // of a file-pass filter starts each file empty, and keeps
                    // its rows only through that file's later passes.
                    CurrentPass_File = 1;
                    ResetRunTimeData(ireNewFile);
                    SheetIndex = 0;
                    SubSheetIndex = 0;
                    AbortFile = false;
                    StartAtLine = -1;
                    // No zone is current at this point, so field names in the script find nothing,
                    // while globals and options still work. A script that fails is logged and the
                    // file is read all the same.
                    if (OnBOFProg) {
                        CurrentZone = nullptr;
                        QString failure;
                        if (!runScript(OnBOFProg, &failure))
                            Log(failure);
                    }
                    // Repetition is by file or by sheet, not both. With MaxPasses = 2 and two
                    // sheets, impmFile reads sheets 0, 1, 0, 1 and impmTab reads 0, 0, 1, 1.
                    const int filePasses = MultiPassMode == impmFile ? MaxPasses : 1;
                    for (CurrentPass_File = 1; CurrentPass_File <= filePasses && !UserAbort && !FatalError;
                         ++CurrentPass_File) {
                        Log(Fmt(QStringLiteral("Pass_File=%d"), CurrentPass_File));
                        SheetIndex = 0;
                        SubSheetIndex = 0;
                        // -1 means "from the top of the sheet": ProcessTab starts from this value
                        // and adds one before it reads, so the first line is 0.
                        StartAtLine = -1;
                        while ((SheetIndex <= MaxSheetIndex || StartAtLine >= 0) && !UserAbort && !FatalError) {
                            const int tabPasses = MultiPassMode == impmTab ? MaxPasses : 1;
                            for (CurrentPass_Tab = 1; CurrentPass_Tab <= tabPasses && !UserAbort && !FatalError;
                                 ++CurrentPass_Tab) {
                                // Called again on every pass because it sets MaxLigne afresh,
                                // which the caller's limit then lowers. AMaxLigne is a count and
                                // MaxLigne a zero-based index: a limit of 10 gives 9, and a sheet
                                // whose last index is 4 keeps 4.
                                prepareSheet();
                                // A limit beyond the sheet stops at its end.
                                if (AMaxLigne > 0)
                                    MaxLigne = std::min(AMaxLigne - 1, MaxLigne);
                                ProcessTab(CheckOnly);
                                // A check only asks whether the headers exist, so further passes
                                // over this sheet would add nothing.
                                if (CheckOnly && SomeheadersFound)
                                    break;
                            }
                            // ProcessTab leaves a line number in StartAtLine when a sheet switch
                            // cut the sheet in two. SheetIndex then stays where it is, and the
                            // same sheet is entered again for its next block.
                            if (StartAtLine == -1) {
                                ++SheetIndex;
                                SubSheetIndex = 0;
                            } else {
                                ++SubSheetIndex;
                            }
                        }
                    }
                    // The mapped text can go only now, after the last file pass, since each pass
                    // reads the lines again.
                    if ((FileType == ftCSV || FileType == ftFix) && Engine == eeMemoryMap)
                        FreeMappedText();
                    // Runs for an opened file even when the user or a fatal error ended the
                    // passes; only an exception skips it.
                    if (OnEOFProg) {
                        CurrentZone = nullptr;
                        QString failure;
                        if (!runScript(OnEOFProg, &failure))
                            Log(failure);
                    }
                } else {
                    m_failedFiles.append(shortName);
                    Log(status_lasterror);
                }
                // Sent for unreadable files too, so it answers each petNewfile unless an exception
                // ends the run.
                progress(petEndFile);
                Log(QString());
            }

            // The first test that holds decides, so an abort outranks a fatal error.
            // status_lastresult speaks for the last file only; earlier unreadable files show
            // through m_failedFiles. A sheet that posted nothing still ends in prsOk here,
            // provided headers were found somewhere.
            if (UserAbort) {
                result = prsUserAbort;
                // currligne counts from 0 and the user's lines from 1, so index 41 is shown as 42.
                status_action = Fmt(tr::InterruptionUtilisateur(), currligne + 1);
            } else if (FatalError) {
                result = prsFatalError;
                status_action = tr::ErreurFatale();
            } else if (status_lastresult == prsFileLoadError) {
                result = prsFileLoadError;
                status_action = tr::ErreurLectureFichier() + QStringLiteral(" : ") + status_lasterror;
            } else if (SomeheadersFound) {
                result = prsOk;
                // A run that could not read every file is never called complete.
                status_action = m_failedFiles.isEmpty() ? tr::ImportTermine() : tr::ImportIncomplet();
            } else {
                result = prsHeadersNotFound;
                status_action = tr::EntetesNonTrouves();
            }
            status_action += verdictSuffix();
        }
    } catch (...) {
        // The members are brought to the fatal state before the last event, so a listener that
        // reads them sees the same verdict as the log.
        error = std::current_exception();
        const QString message = messageOf(error);
        result = prsFatalError;
        FatalError = true;
        status_lastresult = prsFatalError;
        status_lasterror = message;
        status_action = tr::ErreurFatale() + QStringLiteral(" : ") + message + verdictSuffix();
    }

    progress(petStatusupdate);
    Log(status_action);
    // When an exception was caught the caller gets that exception and not the result; the status
    // event and the log line have already gone out.
    if (error)
        std::rethrow_exception(error);
    return result;
}

// Gives the text that names the unread files, joined as "a.csv, b.csv", or nothing when all were
// read, so it can be appended to a verdict without a test.
QString TImporter::verdictSuffix() const
{
    return m_failedFiles.isEmpty() ? QString() : Fmt(tr::FichiersNonLus(), m_failedFiles.join(QStringLiteral(", ")));
}

// For a workbook the sheet must be selected before LastLineIndex is asked, as the answer depends
// on the selected sheet. A text file has no sheet name, so the name left by an earlier workbook is
// wiped.
void TImporter::prepareSheet()
{
    if (RealFileType == ftExcel) {
        const QString name = SelectSheet(SheetIndex);
        MaxLigne = LastLineIndex();
        status_tabname = name;
        m_tabNameGlobal = ImpVariant(name);
    } else {
        MaxLigne = LastLineIndex();
        status_tabname.clear();
        m_tabNameGlobal = ImpVariant(QString());
    }
}

// -1 stands for "no line", as indexes start at 0; it is the answer when no workbook is open or no
// sheet is selected.
int TImporter::LastRowWithData()
{
    if (!Workbook || WorkbookSheet < 0)
        return -1;
    return Workbook->lastRowWithData(WorkbookSheet);
}

// Only the counter of the active mode is compared. With impmTab and MaxPasses = 3 the third pass
// of each sheet is a last pass, whatever CurrentPass_File holds.
bool TImporter::IsLastPass() const
{
    switch (MultiPassMode) {
    case impmNone: return true;
    case impmFile: return CurrentPass_File == MaxPasses;
    case impmTab: return CurrentPass_Tab == MaxPasses;
    }
    return true;
}

// Starts from the zones without a parent. Several such zones may share a level, so CloseAllLevels
// can be called more than once for the same one.
void TImporter::closeTopLevels()
{
    for (TImpZone *z : Zones)
        if (!z->fParent)
            CloseAllLevels(z->fLevel);
}

// ---------------------------------------------------------------- one sheet pass

void TImporter::ProcessTab(bool CheckOnly)
{
    auto progress = [this](impProgressEventType pet) {
        if (OnProgress)
            OnProgress(this, pet);
    };

    if (OnLog)
        Log(RealFileType == ftExcel ? QStringLiteral("Processing tab \"") + status_tabname + QLatin1Char('"')
                                    : QStringLiteral("Processing file"),
            true);
    AbortTab = false;
    status_lastresult = prsOk;
    status_lasterror.clear();
    // Cleared for each sheet pass, so prsNothingImported below speaks of this pass alone.
    SomeDataPosted = false;
    // The start line is taken over and cleared at once, so a value of 0 or more later on can only
    // come from a switch in this pass. From 41 the first line read is 42.
    currligne = StartAtLine;
    StartAtLine = -1;
    progress(petNewtab);
    Log(Fmt(QStringLiteral("Pass_Tab=%d"), CurrentPass_Tab));
    // This reset also checks the headers, so a filter whose headers count as complete from the
    // start reads data from the first line.
    ResetRunTimeData(ireNewTab);

    const bool textFile = RealFileType != ftExcel;
    // The stream reads forward only: a block that starts after a sheet switch
    // is reached by reading the lines before it again.
    if (textFile && Engine == eeStreamReader)
        for (int i = 0; i <= currligne; ++i)
            StreamGetLine(i);

    // Headers complete when a sheet switch ended the block (the switch resets
    // the zones before the pass ends).
    bool headersCompleteAtSwitch = false;

    // A sheet without lines reads none (no record is made from nothing).
    bool done = currligne + 1 > MaxLigne;
    while (!done) {
        ++currligne;
        if (OnLog && LogDebug) {
            const ImpVariant first = GetStringAtPos(1, 1000, 0, false);
            Log(Fmt(QStringLiteral("=== [ %d ] ========================================== %s"), currligne,
                    VariantToText(first)),
                true);
        }
        // Cleared for each line, otherwise one skipped line would make the following ones be
        // skipped too. Workbook rows do not go through the transformers.
        TransformerAction = itaNone;
        if (!Transformers.isEmpty() && textFile)
            ApplyTransformers(RawLine(currligne));

        if (TransformerAction != itaSkipLine) {
            CheckHeadersFound();
            if (AllGlobalHeadersFound) {
                // Still -1 only on the first data line after a reset, so the zone list is logged
                // once per block.
                if (FirstLineNumberAfterHeaders == -1) {
                    FirstLineNumberAfterHeaders = currligne;
                    if (OnLog) {
                        QStringList names;
                        for (TImpZone *z : Zones)
                            if (z->isvalid && !z->ZoneIsExcluded)
                                names.append(z->fname);
                        Log(Fmt(QStringLiteral("Headers found, valid zones : %s"),
                                names.join(QStringLiteral(", "))));
                    }
                }
                progress(petNewline);
                for (TImpZone *z : Zones) {
                    if (z->fParent)
                        continue;
                    AnalyzeLine(z);
                    // Copied after the zone has been analysed, so a script running during the
                    // analysis still finds the previous line's value under "lastline".
                    for (TImpZoneField *f : z->fFields)
                        f->LastLineValue = f->Value;
                }
                if (SheetSwitchTriggered) {
                    Log(Fmt(QStringLiteral("--- SheetSwitch %d -------------------------"), currligne));
                    closeTopLevels();
                    progress(petEndTab);
                    headersCompleteAtSwitch = AllGlobalHeadersFound;
                    ResetRunTimeData(ireNewTab);
                    StartAtLine = currligne - 1;
                    ++SubSheetIndex;
                    SheetSwitchTriggered = false;
                }
            } else {
                SearchHeaders();
                CheckHeadersFound();
                StartDataReading();
            }
        }

        // MaxHeader limits the search for headers: with 20, the last pass gives up after index 19
        // if they are still incomplete, while earlier passes read on. The other clauses end the
        // pass on a sheet switch, on an abort or, in a check, as soon as the headers are complete.
        done = currligne >= MaxLigne
               || (MaxLigne == -1 && textFile && Engine == eeStreamReader && StreamAtEnd())
               || (currligne + 1 == MaxHeader && !AllGlobalHeadersFound && IsLastPass()) || StartAtLine >= 0
               || AbortTab || AbortFile || UserAbort || FatalError || (CheckOnly && AllGlobalHeadersFound);
    }

    const bool headersComplete = AllGlobalHeadersFound || headersCompleteAtSwitch;
    if (headersComplete) {
        // Set by a single good sheet and not cleared by a later bad one; DoImport bases its final
        // verdict on it.
        SomeheadersFound = true;
        closeTopLevels();
    } else if (OnLog) {
        // Everything in this branch serves the log: the levels without a valid zone are named,
        // then the zones are dumped, to show which header was missed.
        const QString tab = kest::LangText(QStringLiteral("@zelImporter.Str_Onglet"), QStringLiteral("Onglet"));
        Log((RealFileType == ftExcel ? tab + u' ' + status_tabname + QStringLiteral(" - ") : QString())
            + tr::EntetesNonTrouves());
        CheckHeadersFound();
        for (TImpLevel *l : Levels)
            if (!l->AtLeastOneZoneOk)
                Log(Fmt(tr::NiveauSansZone(), l->fname));
        DumpZones();
    }

    // Shows what an earlier pass has gathered in the tables for the later ones. A run with a
    // single pass counts as its own last pass and dumps nothing.
    if (!IsLastPass())
        DumpTables();

    if (UserAbort) {
        status_lastresult = prsUserAbort;
        status_lasterror = Fmt(tr::InterruptionUtilisateur(), currligne + 1);
    } else if (FatalError) {
        status_lastresult = prsFatalError;
        // The reason a check or a script gave is kept with the verdict.
        status_lasterror = status_lasterror.isEmpty() ? tr::ErreurFatale()
                                                      : tr::ErreurFatale() + QStringLiteral(" : ") + status_lasterror;
    } else if (!headersComplete) {
        status_lastresult = prsHeadersNotFound;
        status_lasterror = tr::EntetesNonTrouves();
    } else if (!SomeDataPosted) {
        // A message already present, such as the one AbortWholeFile stores, is kept because it
        // tells more than the general text.
        status_lastresult = prsNothingImported;
        if (status_lasterror.isEmpty())
            status_lasterror = tr::RienImporte();
    } else {
        status_lastresult = prsOk;
    }
    progress(petEndTab);
}

// ---------------------------------------------------------------- reset and data start

void TImporter::ResetRunTimeData(impResetEvent ire)
{
    SheetSwitchTriggered = false;
    for (TImpZone *z : Zones) {
        // A zone whose column is found by its header looks for it again on
        // every sheet: another sheet may hold it in another column.
        if (z->fCol == QLatin1String("auto"))
            z->fStart = -1;
        z->ResetRunTimeData(ire);
    }
    for (TImpLevel *l : Levels)
        l->ResetRunTimeData(ire);
    CurrentSubZone = nullptr;
    zsr_lastlinenumber = -1;
    FirstLineNumberAfterHeaders = -1;
    // A new file stops here, since ProcessTab resets again with ireNewTab for its first sheet and
    // does the header check then.
    if (ire == ireNewTab) {
        CheckHeadersFound();
        StartDataReading();
    }
}

void TImporter::StartDataReading()
{
    // The guard lets callers run this after any header check without testing the result
    // themselves.
    if (!AllGlobalHeadersFound)
        return;
    status_action = tr::LectureDesDonnees();
    if (OnProgress)
        OnProgress(this, petHeadersFound);
    for (TImpZone *z : Zones) {
        if (!z->isvalid)
            continue;
        // Values picked up during the header search are wiped so that they do not enter the first
        // record. Fields marked FillBeforeHeadersFound keep theirs, as they are meant to be filled
        // from the lines above the headers.
        for (TImpZoneField *f : z->fFields) {
            if (f->fStart > 0)
                f->WasOnceValid = true;
            if (!f->FillBeforeHeadersFound) {
                f->Value = ImpVariant::null();
                f->OldValue = ImpVariant::null();
                f->ClearUnread();
            }
        }
    }
}

// ---------------------------------------------------------------- table dump

void TImporter::DumpTables()
{
    if (!OnLog)
        return;
    for (TImpTable *t : Tables) {
        const ImpMemTable *vt = t->vt.get();
        // A table without storage counts as having 0 rows, so the loop below never touches the
        // null pointer. A row is logged as "1: code=A, qty=3".
        const int rows = vt ? vt->rowCount() : 0;
        Log(Fmt(QStringLiteral("=== Dumping table \"%s\" (%d records) ==="), t->fname, rows), true);
        for (int r = 0; r < rows; ++r) {
            QStringList cells;
            for (int c = 0; c < vt->columnCount(); ++c)
                cells.append(vt->column(c).name + QLatin1Char('=') + VariantToText(vt->value(r, c)));
            Log(QString::number(r + 1) + QStringLiteral(": ") + cells.join(QStringLiteral(", ")), true, 4);
        }
        Log(QStringLiteral("==========================="), true);
    }
}

} // namespace kest::importengine
