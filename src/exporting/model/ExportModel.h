#pragma once

// The in-memory picture of one work that the export drivers hand to an
// exporter: the work, its share holders, its recordings and its alternative
// titles, with the role-code helpers and the share-holder order the exporters
// rely on. Plain data: nothing here reads the database or writes a file.
//
// One TWork is reused for every work of a run: the driver calls Clear() and
// fills it again, which frees the items of the previous work. An exporter
// therefore keeps no pointer to a work or its items after AddWork returns.

#include "core/DelphiFormat.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kest::exporting {

/// A text held in the program's 8-bit code page (windows-1252) and at most N
/// characters long: a longer value is cut when assigned, and a character the
/// code page lacks becomes "?".
template<int N>
class AnsiText
{
public:
    AnsiText() = default;
    AnsiText(const QString &value) { assign(value); }
    AnsiText(const char *value) { assign(QString::fromUtf8(value)); }
    AnsiText &operator=(const QString &value)
    {
        assign(value);
        return *this;
    }
    AnsiText &operator=(const char *value)
    {
        assign(QString::fromUtf8(value));
        return *this;
    }
    operator const QString &() const { return m_text; }
    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    void clear() { m_text.clear(); }
    friend bool operator==(const AnsiText &a, const QString &b) { return a.m_text == b; }

private:
    void assign(const QString &value);
    QString m_text;
};

/// The value as windows-1252 holds it: characters outside that code page become "?".
QString ToAnsiCodePage(const QString &value);

template<int N>
void AnsiText<N>::assign(const QString &value)
{
    m_text = ToAnsiCodePage(value.left(N));
}

/// The date the model gives a work whose society registration date was never read.
inline constexpr TDateTime NoDateDepot = -699999.0;

/// An owning list: it frees its items when they are removed or replaced, when it
/// is cleared and when it is destroyed.
template<class T>
class TOwningList
{
public:
    using Compare = std::function<int(const T *a, const T *b)>;

    /// Takes ownership of item and returns its index.
    int Add(T *item)
    {
        m_items.emplace_back(item);
        return int(m_items.size()) - 1;
    }
    int Count() const { return int(m_items.size()); }
    /// The item at index (from 0); the list keeps it.
    T *Items(int index) const { return m_items.at(std::size_t(index)).get(); }
    /// Replaces the item at index, freeing the one it held.
    void SetItems(int index, T *item) { m_items.at(std::size_t(index)).reset(item); }
    /// Frees the item at index and closes the gap.
    void Delete(int index) { m_items.erase(m_items.begin() + index); }
    void Clear() { m_items.clear(); }
    /// Sorts in place: negative when a comes first. Items that compare equal
    /// keep their relative order, so a run's output does not depend on the sort.
    void Sort(const Compare &compare)
    {
        std::stable_sort(m_items.begin(), m_items.end(),
                         [&compare](const std::unique_ptr<T> &a, const std::unique_ptr<T> &b) {
                             return compare(a.get(), b.get()) < 0;
                         });
    }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

/// One copyright line of a work, already resolved through its publisher chain.
/// A new share holder has every field zero, empty or false.
class TShareHolder
{
public:
    TShareHolder() = default;

    /// Empties the names, IPI, chain, role and codes, clears iscontrolled and
    /// isunknown, and zeroes the owned and collected shares, the quotas and the
    /// special split; every other field keeps its value.
    void Clear();
    /// A new share holder with this one's identity, role, shares, quotas,
    /// affiliations, agreement and codes; its other fields are zero or empty.
    /// The caller owns it.
    TShareHolder *Clone() const;

    int idad = 0;
    int idadparent = 0;          ///< -1 when the chain computation did not give it
    QString fullname;            ///< external name, else name
    QString lastname;
    QString firstname;
    QString ipicode;             ///< IPI name number
    bool iscontrolled = false;
    bool iscopubmanager = false;
    QString chain;               ///< chain letter tying a creator to its publishers
    QString role;
    QChar roletype;              ///< 'A' marks a creator role
    int tisn = 0;
    double perfowned = 0, mechowned = 0, syncowned = 0;
    double ori_perfowned = 0, ori_mechowned = 0, ori_syncowned = 0;
    double perfcoll = 0, mechcoll = 0, synccoll = 0;
    double qpdepsacem = 0, qpdrmsacem = 0, qpphonosacem = 0;
    double qpspecialsplit = 0;
    int idsprdperf = 0;          ///< performing society (sprd); -1 when none
    int idsprdmech = 0;          ///< mechanical society (sprd); -1 when none
    int idagreement = 0;
    QString codecg;              ///< agreement number
    bool isunknown = false;
    QString cwr_agreementtype;
    QString aggtisn;             ///< territories as an array text, "{2136}"
    QString aggtisnname;
    int idcountrygroup = 0;
    QString comments;
    int cs_linkid = 0;
    int nbac = 0;
    int pubseqnum = 0;           ///< publisher number an exporter gives it
    QString aff_perf, aff_mech;
    QString codes;               ///< "type:code" joined with "|"
    QString ext_chain;
    QString ext_copubmanager;
    int tisn_main = 0;
    QString tisn_removed, tisn_added;
};

/// One ISRC code of a work.
class TRecording
{
public:
    TRecording() = default;
    /// Empties the album title, label, catalogue number, EAN, ISRC and performer.
    void Clear();

    QString FirstAlbumTitle;
    QString FirstAlbumLabel;
    QString FirstReleaseCatalogNumber;
    AnsiText<13> EAN;
    AnsiText<12> ISRC;
    int idcodeoeuvre = 0;
    int duree = 0;               ///< seconds
    QString Title;
    TDateTime ReleaseDate = 0;
    QString Interprete;
    QString AdditionalInfo;
    int RegTrackSeq = 0;
};

/// One alternative title of a work.
class TSubTitle
{
public:
    TSubTitle() = default;
    explicit TSubTitle(const QString &title) : Title(title) {}
    void Clear() { Title.clear(); }

    QString Title;
};

class TShareHolderList : public TOwningList<TShareHolder>
{
};

class TRecordingList : public TOwningList<TRecording>
{
};

class TSubtitleList : public TOwningList<TSubTitle>
{
public:
    /// Takes ownership of the subtitle unless the list already holds a title
    /// equal to it ignoring the case of the letters A to Z; a duplicate is
    /// freed at once. Returns the index of the title added, -1 for a duplicate.
    int Add(TSubTitle *AObject);
};

/// One work as an exporter receives it. It owns its three lists.
class TWork
{
public:
    TWork();
    TWork(const TWork &) = delete;
    TWork &operator=(const TWork &) = delete;

    /// Gives each field its value after Clear (datedepot -699999, intended
    /// purpose "GEN", idoeu -1 …) and empties the three lists. Notes, favcode,
    /// album, lyrics, datecrea, alreadyregistered, rec_label and the two
    /// language codes keep their values: the drivers set them for every work.
    void Clear();

    int idoeu = -1;
    AnsiText<20> ZuUWI;
    QString title;
    QString Comments;            ///< notes for sub-publishing
    QString Notes;
    QString territory;
    QString iswc;
    QString isrc;                ///< every ISRC of the work joined with ","
    QString cocv;
    QString favcode;
    QString cotage;
    QString interprete;
    QString film;
    QString album;
    QString lyrics;
    QString albumrefs;           ///< joined with "|"
    TDateTime datedepot = NoDateDepot;
    TDateTime datecrea = 0;
    bool alreadyregistered = false;
    bool HasAgreement = false;
    bool IsMusicLibrary = false;
    int TrackNumber = 0;
    QString ALabel;
    QString rec_label;
    QString languageboem;
    QString languagecode639_1;
    QString codes;
    bool AtLeastOneCreatorControlled = false;
    QString CWR_IntendedPurpose = QStringLiteral("GEN");
    bool RegisterEntireWork = false;
    int duration = 0;            ///< seconds
    QChar bltvr = QLatin1Char(' ');
    bool isSeriousMusic = false;
    TShareHolderList shlist;
    TRecordingList reclist;
    TSubtitleList subtitles;
};

/// "AC" → "CA", "E" → "OP", "SE" → "SP"; anything else unchanged (exact, case-sensitive).
/// Takes and gives an 8-bit text of at most 255 characters.
QString ShortRoleCode(const QString &role);
/// "CE" → "E", "AC" → "CA", "ADM" → "AM", "ES" → "AM"; anything else unchanged.
QString NormalizeRoleCode(const QString &role);
/// Rank of a role in the share-holder order: creators 1, original publishers 4,
/// administrators 6, sub-publishers 7, anything else 8.
int RoleRank(const QString &role);
/// Share-holder order: by chain letter, then role rank, then full name (texts
/// compared ordinally, case-sensitive). Negative when a comes first, 0 on a tie.
int CompareShareHolders(const TShareHolder *a, const TShareHolder *b);

} // namespace kest::exporting
