/*
 * Merges data into the XML of word processing packages by editing the node tree in place. A merge
 * clones the template, evaluates headers and footers, then copies the body's blocks once per data
 * row and evaluates each copy. Merger collects the fields of the given nodes, checks their
 * structure before it changes anything, asks the handler for values and puts text or the blocks of
 * another document where the field stood; FragmentImporter brings along what those blocks refer
 * to. Other functions build such documents from RTF, a picture or a page break, remove marker
 * texts and extract plain text.
 */
#include "platform/docx/DocxMerge.h"

#include "platform/docx/FieldCode.h"
#include "platform/text/RtfText.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <deque>
#include <string_view>

namespace kest::docx {

namespace {

// ------------------------------------------------------------------ nodes

std::string_view localName(const char *name)
{
    // Names are compared without their prefix, so "w:p" and "p" are both "p". The view points into
    // the node's own name and must not outlive it.
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// A null node gives false, so callers can pass the result of a failed lookup without testing it
// first.
bool is(pugi::xml_node n, std::string_view local)
{
    return n.type() == pugi::node_element && localName(n.name()) == local;
}

// Looks at direct children only. A null n gives a null result, which is what lets calls be nested,
// as in childOf(childOf(after, "pPr"), "sectPr").
pugi::xml_node childOf(pugi::xml_node n, std::string_view local)
{
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (is(c, local))
            return c;
    return {};
}

// A missing attribute, an empty one and a null node all come back as an empty string; where the
// difference matters the caller has to look at the node itself.
QString attr(pugi::xml_node n, std::string_view local)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (localName(a.name()) == local)
            return qs(a.value());
    return {};
}

// The search starts at the parent, so n itself is not a candidate.
pugi::xml_node ancestor(pugi::xml_node n, std::string_view local)
{
    for (pugi::xml_node p = n.parent(); p; p = p.parent())
        if (is(p, local))
            return p;
    return {};
}

// Preorder successor that does not enter n's subtree.
pugi::xml_node nextAfterSubtree(pugi::xml_node n)
{
    // Climbs until some level has a next sibling; null means that the document ends with n's
    // subtree. Loops over a subtree use this as their stop, and it works for the last node too,
    // because the walk itself then ends in null.
    for (; n; n = n.parent())
        if (pugi::xml_node s = n.next_sibling())
            return s;
    return {};
}

// In <a><b/></a><c/> the walk goes from a to b and from b to c.
pugi::xml_node nextInOrder(pugi::xml_node n)
{
    if (pugi::xml_node c = n.first_child())
        return c;
    return nextAfterSubtree(n);
}

pugi::xml_node bodyOf(const pugi::xml_document &doc)
{
    return childOf(doc.document_element(), "body");
}

// Without xml:space="preserve" blanks at either end of the text may be lost when the document is
// opened, which would glue a value to the words beside it.
void setText(pugi::xml_node t, const QString &text)
{
    t.text().set(text.toUtf8().constData());
    if (!t.attribute("xml:space"))
        t.append_attribute("xml:space") = "preserve";
}

// True when the paragraph shows something: text, a picture, an object.
bool hasContent(pugi::xml_node p)
{
    // The whole subtree counts, so text in a text box anchored in the paragraph makes it non-empty
    // as well.
    for (pugi::xml_node n = p.first_child(); n && n != nextAfterSubtree(p); n = nextInOrder(n)) {
        if (is(n, "t") && *n.text().get())
            return true;
        if (is(n, "drawing") || is(n, "pict") || is(n, "object") || is(n, "tab") || is(n, "br"))
            return true;
    }
    return false;
}

// Moves the content of from (everything but its properties) to the end of to.
void moveContent(pugi::xml_node from, pugi::xml_node to)
{
    for (pugi::xml_node c = from.first_child(); c;) {
        // The next sibling is read before the move, because afterwards c is linked into the other
        // paragraph and its sibling is a different one.
        const pugi::xml_node next = c.next_sibling();
        if (!is(c, "pPr"))
            to.append_move(c);
        c = next;
    }
}

// A name without a dot comes back whole, in lower case.
QString imageExtension(const QString &part)
{
    return part.section(u'.', -1).toLower();
}

QString contentTypeOf(const QString &extension)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("png"), QStringLiteral("image/png")},   {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},  {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},   {QStringLiteral("tif"), QStringLiteral("image/tiff")},
        {QStringLiteral("tiff"), QStringLiteral("image/tiff")}, {QStringLiteral("emf"), QStringLiteral("image/x-emf")},
        {QStringLiteral("wmf"), QStringLiteral("image/x-wmf")}, {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
    };
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

// ------------------------------------------------------------------ fragments into a part

// Copies a fragment's blocks into the destination document, bringing the
// pictures (and other related parts), styles and numbering they use.
class FragmentImporter
{
public:
    // Both packages are held by reference and must outlive the importer. destPart is the part the
    // blocks land in: new relationships are added to that part, since ids are looked up per part.
    FragmentImporter(const DocxPackage &src, DocxPackage &dest, const QString &destPart)
        : m_src(src), m_dest(dest), m_destPart(destPart)
    {
    }

    // The blocks, copied into a holder element of the destination document.
    pugi::xml_node import(pugi::xml_document &destDoc)
    {
        const QString srcMain = m_src.mainDocumentPart();
        const pugi::xml_document &srcDoc = m_src.xml(srcMain);
        // The holder sits in the destination's own tree because pugixml moves nodes only within
        // one document. The caller moves the blocks out of it and then removes it.
        pugi::xml_node holder = destDoc.document_element().append_child("kest:holder");
        const pugi::xml_node body = bodyOf(srcDoc);
        // The body's section properties are left out, so the page size and margins of the fragment
        // do not come along.
        for (pugi::xml_node b = body.first_child(); b; b = b.next_sibling())
            if (b.type() == pugi::node_element && !is(b, "sectPr"))
                holder.append_copy(b);
        // Prefixes the copied elements use must be declared where they land.
        pugi::xml_node destRoot = destDoc.document_element();
        // A prefix the destination already declares keeps its declaration there; only the missing
        // ones are added.
        for (pugi::xml_attribute a = srcDoc.document_element().first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name(a.name());
            if ((name.substr(0, 6) == "xmlns:" || name == "mc:Ignorable") && !destRoot.attribute(a.name()))
                destRoot.append_attribute(a.name()) = a.value();
        }
        // These steps rewrite ids in the copies under holder and leave the source package
        // unchanged, so the same fragment can be imported again.
        fixRelationships(holder, srcMain);
        fixStyles(holder, srcMain);
        fixNumbering(holder, srcMain);
        return holder;
    }

private:
    void fixRelationships(pugi::xml_node holder, const QString &srcMain)
    {
        const std::vector<Relationship> rels = m_src.relationships(srcMain);
        // Each old id is copied once: a picture used twice in the fragment gets one new part and
        // one new relationship.
        QHash<QString, QString> mapped;
        for (pugi::xml_node n = holder.first_child(); n && n != nextAfterSubtree(holder); n = nextInOrder(n)) {
            if (n.type() != pugi::node_element)
                continue;
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
                // References to related parts are recognised by the "r:" prefix of the attribute,
                // as in r:embed or r:id, whatever element carries them.
                if (std::string_view(a.name()).substr(0, 2) != "r:")
                    continue;
                const QString id = qs(a.value());
                if (!mapped.contains(id))
                    mapped.insert(id, copyRelationship(rels, srcMain, id));
                a.set_value(mapped.value(id).toUtf8().constData());
            }
        }
    }

    QString copyRelationship(const std::vector<Relationship> &rels, const QString &srcMain, const QString &id)
    {
        for (const Relationship &r : rels) {
            if (r.id != id)
                continue;
            // An external target, such as a hyperlink's address, has no part in the package, so
            // its target text is all there is to copy.
            if (r.external)
                return m_dest.addRelationship(m_destPart, r.type, r.target, true);
            // The part gets a name still unused in the destination, so fragments that each bring a
            // picture of the same name do not overwrite one another.
            const QString srcPart = m_src.relationshipPart(srcMain, id);
            const QString ext = imageExtension(srcPart);
            const QString newPart = m_dest.unusedPartName(QStringLiteral("word/media/kest"), ext);
            m_dest.setBytes(newPart, m_src.bytes(srcPart));
            m_dest.ensureDefaultContentType(ext, contentTypeOf(ext));
            // Relative to the folder of the part the blocks land in (word/ for body, headers and footers).
            QString target = newPart;
            const QString folder = DocxPackage::folderOf(m_destPart);
            // With the folder "word/", "word/media/a.png" becomes "media/a.png".
            if (target.startsWith(folder))
                target = target.mid(folder.size());
            return m_dest.addRelationship(m_destPart, r.type, target);
        }
        // An id without a relationship in the source stays as it is.
        return id;
    }

    // Brings the paragraph, run and table styles the copied blocks name, together with the styles
    // those refer to. A style id the destination already has is kept, so the blocks then take on
    // the destination's look.
    void fixStyles(pugi::xml_node holder, const QString &srcMain)
    {
        const QString srcStyles = m_src.relatedPart(srcMain, qs(RelStyles));
        if (srcStyles.isEmpty() || !m_src.contains(srcStyles))
            return;
        QSet<QString> wanted;
        for (pugi::xml_node n = holder.first_child(); n && n != nextAfterSubtree(holder); n = nextInOrder(n))
            if (is(n, "pStyle") || is(n, "rStyle") || is(n, "tblStyle"))
                wanted.insert(attr(n, "val"));
        if (wanted.isEmpty())
            return;
        const QString destMain = m_dest.mainDocumentPart();
        QString destStyles = m_dest.relatedPart(destMain, qs(RelStyles));
        // With no styles in the destination there is nothing to clash with, so the fragment's
        // styles part is taken whole and the search style by style is not needed.
        if (destStyles.isEmpty() || !m_dest.contains(destStyles)) {
            destStyles = QStringLiteral("word/styles.xml");
            m_dest.setBytes(destStyles, m_src.bytes(srcStyles));
            m_dest.addRelationship(destMain, qs(RelStyles), QStringLiteral("styles.xml"));
            m_dest.setOverrideContentType(
                destStyles, QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"));
            return;
        }
        const pugi::xml_node srcRoot = m_src.xml(srcStyles).document_element();
        pugi::xml_node destRoot = m_dest.xml(destStyles).document_element();
        QSet<QString> present;
        for (pugi::xml_node s = destRoot.first_child(); s; s = s.next_sibling())
            if (is(s, "style"))
                present.insert(attr(s, "styleId"));
        QStringList queue(wanted.begin(), wanted.end());
        while (!queue.isEmpty()) {
            const QString id = queue.takeFirst();
            // This also ends cycles: a style whose "next" is itself is queued again but is present
            // by then.
            if (present.contains(id))
                continue;
            for (pugi::xml_node s = srcRoot.first_child(); s; s = s.next_sibling())
                if (is(s, "style") && attr(s, "styleId") == id) {
                    destRoot.append_copy(s);
                    present.insert(id);
                    // The copied style would point to nothing without these. A heading based on
                    // another style queues that one, which in turn queues its own base.
                    for (const char *link : {"basedOn", "next", "link"})
                        if (pugi::xml_node l = childOf(s, link))
                            queue << attr(l, "val");
                    break;
                }
        }
    }

    // Gives the lists of the copied blocks numbers of their own in the destination. The old
    // numbers cannot be kept, since the same numId there may already stand for a different list.
    void fixNumbering(pugi::xml_node holder, const QString &srcMain)
    {
        const QString srcNumbering = m_src.relatedPart(srcMain, qs(RelNumbering));
        if (srcNumbering.isEmpty() || !m_src.contains(srcNumbering))
            return;
        std::vector<pugi::xml_node> uses;
        // A numId of 0 means "no numbering" and refers to no definition, so it must stay 0.
        for (pugi::xml_node n = holder.first_child(); n && n != nextAfterSubtree(holder); n = nextInOrder(n))
            if (is(n, "numId") && attr(n, "val") != QStringLiteral("0"))
                uses.push_back(n);
        if (uses.empty())
            return;
        const QString destMain = m_dest.mainDocumentPart();
        QString destNumbering = m_dest.relatedPart(destMain, qs(RelNumbering));
        // Starts from an empty numbering root; the definitions in use are added to it one by one
        // below.
        if (destNumbering.isEmpty() || !m_dest.contains(destNumbering)) {
            destNumbering = QStringLiteral("word/numbering.xml");
            m_dest.setBytes(destNumbering, QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                                      R"(<w:numbering xmlns:w=")") + NsW + "\"/>");
            m_dest.addRelationship(destMain, qs(RelNumbering), QStringLiteral("numbering.xml"));
            m_dest.setOverrideContentType(
                destNumbering,
                QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"));
        }
        const pugi::xml_node srcRoot = m_src.xml(srcNumbering).document_element();
        pugi::xml_node destRoot = m_dest.xml(destNumbering).document_element();
        // New ids continue after the highest in use. With num 4 and abstractNum 2 as the highest,
        // the first list copied gets abstractNum 3 and num 5.
        int maxNum = 0, maxAbstract = 0;
        pugi::xml_node firstNum;
        for (pugi::xml_node c = destRoot.first_child(); c; c = c.next_sibling()) {
            if (is(c, "num")) {
                maxNum = std::max(maxNum, attr(c, "numId").toInt());
                if (!firstNum)
                    firstNum = c;
            } else if (is(c, "abstractNum")) {
                maxAbstract = std::max(maxAbstract, attr(c, "abstractNumId").toInt());
            }
        }
        // The map lives for one import, so a fragment inserted twice gets two separate lists and
        // the second does not continue the count of the first.
        QHash<QString, QString> mapped;
        for (pugi::xml_node use : uses) {
            const QString old = attr(use, "val");
            if (!mapped.contains(old)) {
                pugi::xml_node num;
                for (pugi::xml_node c = srcRoot.first_child(); c; c = c.next_sibling())
                    if (is(c, "num") && attr(c, "numId") == old)
                        num = c;
                // A number without a definition in the source is mapped to itself, which leaves
                // the reference unchanged.
                if (!num) {
                    mapped.insert(old, old);
                } else {
                    const QString oldAbstract = attr(childOf(num, "abstractNumId"), "val");
                    const QString newAbstract = QString::number(++maxAbstract);
                    for (pugi::xml_node c = srcRoot.first_child(); c; c = c.next_sibling())
                        if (is(c, "abstractNum") && attr(c, "abstractNumId") == oldAbstract) {
                            // The schema wants the abstractNum elements before the num elements,
                            // so a copy goes in front of the first num when there is one.
                            pugi::xml_node copy = firstNum ? destRoot.insert_copy_before(c, firstNum)
                                                           : destRoot.append_copy(c);
                            copy.attribute("w:abstractNumId").set_value(newAbstract.toUtf8().constData());
                            break;
                        }
                    const QString newNum = QString::number(++maxNum);
                    pugi::xml_node copy = destRoot.append_copy(num);
                    copy.attribute("w:numId").set_value(newNum.toUtf8().constData());
                    if (pugi::xml_node a = childOf(copy, "abstractNumId"))
                        a.attribute("w:val").set_value(newAbstract.toUtf8().constData());
                    // From here on later abstractNum copies have a num to stand before, also when
                    // the destination had none at first.
                    if (!firstNum)
                        firstNum = copy;
                    mapped.insert(old, newNum);
                }
            }
            use.attribute("w:val").set_value(mapped.value(old).toUtf8().constData());
        }
    }

    const DocxPackage &m_src;
    DocxPackage &m_dest;
    QString m_destPart;
};

// ------------------------------------------------------------------ fields

struct Field;
// Pieces are kept in document order, so the text of a nested field lands at its place in the code
// of the outer one.
struct CodePiece {
    pugi::xml_node instr; // a w:instrText, or null when field is set
    Field *field = nullptr;
};

// Either simple is set or the runs of a complex field are. inCode turns false at the separator,
// which decides whether a nested field belongs to the code or to the result. A null end marks a
// field that was never closed. The Field pointers refer to the storage in Merger::evaluate and are
// valid during that call only.
struct Field {
    pugi::xml_node begin, separate, end; // the runs holding the field characters
    pugi::xml_node simple;               // a w:fldSimple instead
    std::vector<CodePiece> code;
    std::vector<Field *> result;
    Field *parent = nullptr;
    bool inCode = true;
    QString fault; // why merging the field would cut into another one; empty when sound
};

// Strictly inside: a node does not contain itself.
bool contains(pugi::xml_node outer, pugi::xml_node inner)
{
    for (pugi::xml_node n = inner.parent(); n; n = n.parent())
        if (n == outer)
            return true;
    return false;
}

// Such a run, for instance one with a text box, cannot be removed as a mere field character,
// because the paragraphs inside it would go as well.
bool holdsBlockOrRun(pugi::xml_node run)
{
    for (pugi::xml_node n = run.first_child(); n && n != nextAfterSubtree(run); n = nextInOrder(n))
        if (is(n, "r") || is(n, "p"))
            return true;
    return false;
}

// The code of a field as it is written, nested fields in braces (for messages).
QString codeText(const Field &f)
{
    if (f.simple)
        return attr(f.simple, "instr");
    QString out;
    for (const CodePiece &piece : f.code)
        out += piece.field ? QStringLiteral("{") + codeText(*piece.field) + QStringLiteral("}")
                           : qs(piece.instr.text().get());
    return out.simplified();
}

// Works on one part. The package, handler and options are held by reference and must outlive it,
// and edits go straight into the package's own document. The path is evaluate, then evaluateField
// for each field from the inside out, then removal of the field's nodes and insertion of the value
// at a temporary mark.
class Merger
{
public:
    Merger(DocxPackage &pkg, const QString &part, const DocVariableHandler &handler, const MergeOptions &options)
        : m_pkg(pkg), m_part(part), m_doc(pkg.xml(part)), m_handler(handler), m_options(options)
    {
    }

    // Evaluates every field found in the nodes (in document order; a field may
    // begin in one node of the list and end in a later one).
    void evaluate(const std::vector<pugi::xml_node> &nodes)
    {
        // A deque keeps its elements in place when it grows at the end; top, stack and the parent
        // links hold pointers into it, which a vector would invalidate.
        std::deque<Field> storage;
        std::vector<Field *> top, stack;
        // Must run before f itself is pushed on the stack, since the top of the stack is taken as
        // the enclosing field.
        const auto attach = [&](Field *f) {
            f->parent = stack.empty() ? nullptr : stack.back();
            if (stack.empty())
                top.push_back(f);
            else if (stack.back()->inCode)
                stack.back()->code.push_back({{}, f});
            else
                stack.back()->result.push_back(f);
        };
        // Merging a field deletes its runs from the begin run to the end run, and
        // the runs and paragraphs in between. The structure is checked before any
        // change so that no deletion takes a node another field still points to:
        // each field character sits directly in a run of its own field that holds
        // no run or paragraph, no run serves two fields, and nothing of a field
        // lies in paragraph properties (they go with a joined paragraph).
        QHash<const void *, Field *> runOwner;
        // The first reason found is kept, and later ones do not replace it.
        const auto fault = [](Field *f, const QString &why) {
            if (f && f->fault.isEmpty())
                f->fault = why;
        };
        const auto claim = [&](pugi::xml_node item, Field *f) {
            if (ancestor(item, "pPr"))
                fault(f, QStringLiteral("part of it lies in paragraph properties"));
            const pugi::xml_node run = ancestor(item, "r");
            if (!run)
                return;
            // The node's internal pointer identifies the run, since two handles to the same node
            // are separate objects. The reference creates a null entry for a run seen for the
            // first time.
            Field *&owner = runOwner[run.internal_object()];
            if (owner && owner != f)
                fault(f, QStringLiteral("it shares a run with another field"));
            else
                owner = f;
        };
        const auto claimMark = [&](pugi::xml_node mark, Field *f) {
            if (!is(mark.parent(), "r"))
                fault(f, QStringLiteral("one of its field characters is not in a run of its own"));
            else if (holdsBlockOrRun(mark.parent()))
                fault(f, QStringLiteral("the run of one of its field characters holds other runs"));
            claim(mark, f);
        };
        // The stack is kept from one root to the next, which is what lets a field end in a later
        // block than it began.
        for (pugi::xml_node root : nodes) {
            const pugi::xml_node stop = nextAfterSubtree(root);
            for (pugi::xml_node n = root; n && n != stop;) {
                if (is(n, "fldChar")) {
                    const QString type = attr(n, "fldCharType");
                    if (type == QStringLiteral("begin")) {
                        storage.emplace_back();
                        Field *f = &storage.back();
                        f->begin = n.parent();
                        attach(f);
                        stack.push_back(f);
                        claimMark(n, f);
                    } else if (type == QStringLiteral("separate") && !stack.empty()) {
                        // Separator and end belong to the innermost open field. One that comes
                        // while no field is open is ignored.
                        stack.back()->separate = n.parent();
                        stack.back()->inCode = false;
                        claimMark(n, stack.back());
                    } else if (type == QStringLiteral("end") && !stack.empty()) {
                        Field *f = stack.back();
                        f->end = n.parent();
                        stack.pop_back();
                        claimMark(n, f);
                        // removeRange walks from the begin run to the end run and then joins their
                        // paragraphs. If one of them held the other, removing the outer one would
                        // take the inner one with it.
                        const pugi::xml_node pBegin = ancestor(f->begin, "p"), pEnd = ancestor(f->end, "p");
                        if (contains(f->end, f->begin) || contains(f->begin, f->end)
                            || (pBegin != pEnd && (contains(pBegin, pEnd) || contains(pEnd, pBegin))))
                            fault(f, QStringLiteral("its end lies inside its begin or the other way round"));
                    }
                } else if (is(n, "instrText")) {
                    // Instruction text after the separator belongs to the old result and is not
                    // part of the code.
                    if (!stack.empty() && stack.back()->inCode) {
                        stack.back()->code.push_back({n, nullptr});
                        claim(n, stack.back());
                    }
                } else if (is(n, "fldSimple")) {
                    storage.emplace_back();
                    storage.back().simple = n;
                    attach(&storage.back());
                    claim(n, &storage.back());
                    // The inside of a simple field is not searched: for a document variable the
                    // whole element is replaced, and for other fields it stays as it is.
                    n = nextAfterSubtree(n);
                    continue;
                }
                n = nextInOrder(n);
            }
        }
        // One faulty field stops the merge of these nodes before the handler has been called and
        // before a node has changed.
        for (const Field &f : storage)
            if (!f.fault.isEmpty()) {
                // A field without code text would give an empty name in the message, so the
                // nearest enclosing field that has some is named instead.
                const Field *named = &f;
                while (codeText(*named).isEmpty() && named->parent)
                    named = named->parent;
                throw DocxError(QStringLiteral("The field \"%1\" of %2 is malformed (%3): the template cannot be merged")
                                    .arg(codeText(*named), m_part, f.fault));
            }
        // Only the outermost fields are started here; evaluateField reaches the nested ones
        // through code and result.
        for (Field *f : top)
            evaluateField(*f, false);
    }

    // Evaluates a field; returns its text for the code of an enclosing field.
    QString evaluateField(Field &f, bool inCode)
    {
        // The fields attached to an unclosed one are not visited either, so they stay as well.
        if (!f.simple && !f.end)
            return {}; // never closed: left alone
        QString code;
        if (f.simple) {
            code = attr(f.simple, "instr");
        } else {
            // Nested fields come first, because their text is part of this code: with "DOCVARIABLE
            // " followed by a field that yields "City", the code read below is "DOCVARIABLE City".
            for (CodePiece &piece : f.code)
                code += piece.field ? evaluateField(*piece.field, true) : qs(piece.instr.text().get());
        }
        QString name;
        QStringList arguments;
        // Other kinds of field stay in the document, and the variables inside their result are
        // merged. For a document variable the fields in its old result are not evaluated, since
        // that result is deleted.
        if (!parseDocVariable(code, &name, &arguments)) {
            for (Field *child : f.result)
                evaluateField(*child, false);
            return resultText(f);
        }
        DocVariableEvent e;
        e.variableName = name;
        e.arguments = arguments;
        m_handler(e);
        // A value set without handled is discarded, so an unhandled variable disappears from the
        // text and leaves nothing behind.
        if (!e.handled)
            e.value = FieldValue{};

        // The formatting comes from the begin run, or from the first run of a simple field. It is
        // copied into a document of its own because the run it belongs to is deleted before the
        // value is inserted.
        pugi::xml_node rPr = childOf(f.simple ? childOf(f.simple, "r") : f.begin, "rPr");
        pugi::xml_document style;
        if (rPr)
            style.append_copy(rPr);
        const pugi::xml_node mark = f.simple ? replaceSimple(f.simple) : removeRange(f.begin, f.end);
        // Inside another field's code the value becomes instruction text, so an outer field that
        // stays in the document holds the value in its code. A fragment can only contribute its
        // plain text here.
        if (inCode) {
            const QString text = textOf(e.value);
            pugi::xml_node r = mark.parent().insert_child_before("w:r", mark);
            setText(r.append_child("w:instrText"), text);
            mark.parent().remove_child(mark);
            return text;
        }
        insertValue(mark, e.value, style.first_child());
        return {};
    }

private:
    QString textOf(const FieldValue &v) const
    {
        if (v.fragment)
            return bodyText(*v.fragment);
        if (v.value.isNull() || !v.value.isValid())
            return {};
        // The caller's formatter takes precedence over the conversions below, but it is not asked
        // about null values, which are empty text in any case.
        if (m_options.valueText)
            return m_options.valueText(v.value);
        // QVariant would write booleans in lower case.
        if (v.value.typeId() == QMetaType::Bool)
            return v.value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        return v.value.toString();
    }

    // The text shown between separator and end, read after nested fields have been merged. A field
    // without a separator has no result and gives an empty string.
    QString resultText(const Field &f) const
    {
        QString out;
        if (f.simple) {
            for (pugi::xml_node n = f.simple.first_child(); n && n != nextAfterSubtree(f.simple); n = nextInOrder(n))
                if (is(n, "t"))
                    out += qs(n.text().get());
            return out;
        }
        if (!f.separate)
            return out;
        for (pugi::xml_node n = f.separate; n && n != f.end; n = nextInOrder(n))
            if (is(n, "t"))
                out += qs(n.text().get());
        return out;
    }

    // The mark keeps the position, since simple and the nodes inside it can no longer be used
    // after the removal.
    pugi::xml_node replaceSimple(pugi::xml_node simple)
    {
        pugi::xml_node mark = simple.parent().insert_child_before("kest:mark", simple);
        simple.parent().remove_child(simple);
        return mark;
    }

    // Deletes everything from the begin run to the end run, joining the paragraphs
    // of both ends when they differ; returns a mark where the field stood.
    pugi::xml_node removeRange(pugi::xml_node begin, pugi::xml_node end)
    {
        const pugi::xml_node pBegin = ancestor(begin, "p");
        const pugi::xml_node pEnd = ancestor(end, "p");
        pugi::xml_node mark = begin.parent().insert_child_before("kest:mark", begin);
        // The ancestors of the end run must not be removed as a whole, because they may hold text
        // after the field; the walk below steps into them instead.
        QSet<const void *> holdsEnd;
        for (pugi::xml_node a = end.parent(); a; a = a.parent())
            holdsEnd.insert(a.internal_object());
        pugi::xml_node n = begin;
        while (n) {
            if (n == end) {
                n.parent().remove_child(n);
                break;
            }
            // For a field from paragraph 1 to paragraph 3, the rest of 1 is removed run by run, 2
            // goes whole, and 3 is entered and cleared up to the end run.
            if (holdsEnd.contains(n.internal_object())) {
                n = n.first_child();
                continue;
            }
            // Read before the removal, since a removed node has no neighbours to go on from.
            const pugi::xml_node next = nextAfterSubtree(n);
            n.parent().remove_child(n);
            n = next;
        }
        // What followed the field in its last paragraph goes to the end of the first one, where
        // nothing is left after the field. The joined paragraph keeps the properties of the first.
        if (pBegin && pEnd && pBegin != pEnd) {
            moveContent(pEnd, pBegin);
            pEnd.parent().remove_child(pEnd);
        }
        return mark;
    }

    // Writes one run per line in front of the mark, so that they end up in reading order. Line
    // breaks and tabs become elements, as they would count as mere blanks inside w:t.
    void insertRuns(pugi::xml_node mark, const QString &text, pugi::xml_node rPr)
    {
        pugi::xml_node parent = mark.parent();
        const QStringList lines = text.split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            if (line.endsWith(u'\r'))
                line.chop(1);
            // A final line break adds no empty line: "a\nb\n" splits into "a", "b" and "", and the
            // last one is dropped.
            if (line.isEmpty() && i > 0 && i == lines.size() - 1)
                break;
            pugi::xml_node r = parent.insert_child_before("w:r", mark);
            // The properties go in first, because they have to be the first child of a run. They
            // come from another document, which a copy allows and a move would not.
            if (rPr)
                r.append_copy(rPr);
            if (i > 0)
                r.append_child("w:br");
            const QStringList pieces = line.split(u'\t');
            for (int k = 0; k < pieces.size(); ++k) {
                if (k > 0)
                    r.append_child("w:tab");
                if (!pieces[k].isEmpty())
                    setText(r.append_child("w:t"), pieces[k]);
            }
        }
    }

    // Takes the mark out of the document on both paths, so no helper element remains.
    void insertValue(pugi::xml_node mark, const FieldValue &value, pugi::xml_node rPr)
    {
        if (!value.fragment) {
            const QString text = textOf(value);
            if (!text.isEmpty())
                insertRuns(mark, text, rPr);
            mark.parent().remove_child(mark);
            return;
        }
        insertFragment(mark, value, rPr);
    }

    // Splits the field's paragraph at the mark, puts the fragment's blocks between the halves and
    // joins the ends again. With paragraphs A and B for the field in "x FIELD y" the result is "x
    // A" and "B y"; with keepLastParagraph it is "x A", "B" and "y".
    void insertFragment(pugi::xml_node mark, const FieldValue &value, pugi::xml_node rPr)
    {
        pugi::xml_node p = ancestor(mark, "p");
        if (!p) {
            mark.parent().remove_child(mark);
            return;
        }
        // Split at the paragraph level: the mark moves up out of any run container.
        while (mark.parent() != p) {
            // Each round lifts the mark one level, until it is a direct child of the paragraph;
            // the steps below work on its siblings and need it there.
            pugi::xml_node container = mark.parent();
            p.insert_move_after(mark, container);
        }
        FragmentImporter importer(*value.fragment, m_pkg, m_part);
        pugi::xml_node holder = importer.import(m_doc);
        // Runs without properties of their own take the field's formatting; runs that have some
        // keep them untouched.
        if (value.matchDestination && rPr) {
            for (pugi::xml_node n = holder.first_child(); n && n != nextAfterSubtree(holder); n = nextInOrder(n))
                if (is(n, "r") && !childOf(n, "rPr"))
                    n.prepend_copy(rPr);
        }
        // Collected first, because the loop below moves the blocks out of the holder one after the
        // other.
        std::vector<pugi::xml_node> blocks;
        for (pugi::xml_node b = holder.first_child(); b; b = b.next_sibling())
            blocks.push_back(b);

        const bool textBefore = hasContent(p) && mark.previous_sibling() && [&] {
            for (pugi::xml_node s = mark.previous_sibling(); s; s = s.previous_sibling())
                if (!is(s, "pPr") && hasContentNode(s))
                    return true;
            return false;
        }();

        // The text after the field goes into its own paragraph for now.
        pugi::xml_node after = p.parent().insert_child_after("w:p", p);
        // The second half keeps the paragraph's properties. A section break closes the section
        // after its paragraph, so it has to leave the first half and go with the second; otherwise
        // the inserted blocks would fall into the next section.
        if (pugi::xml_node pPr = childOf(p, "pPr")) {
            after.append_copy(pPr);
            if (pugi::xml_node sect = childOf(pPr, "sectPr"))
                pPr.remove_child(sect);
        }
        for (pugi::xml_node c = mark.next_sibling(); c;) {
            const pugi::xml_node next = c.next_sibling();
            after.append_move(c);
            c = next;
        }
        p.remove_child(mark);

        pugi::xml_node last = p; // the paragraph the text after the field would continue
        pugi::xml_node insertAfter = p;
        for (size_t i = 0; i < blocks.size(); ++i) {
            pugi::xml_node b = blocks[i];
            if (i == 0 && is(b, "p")) {
                // With nothing visible before the field the paragraph becomes the fragment's first
                // one and takes its properties. With text before it, that text keeps its
                // paragraph's formatting.
                if (!textBefore) {
                    if (pugi::xml_node own = childOf(p, "pPr"))
                        p.remove_child(own);
                    if (pugi::xml_node fragPPr = childOf(b, "pPr"))
                        p.prepend_copy(fragPPr);
                }
                moveContent(b, p);
                last = p;
                continue;
            }
            // Each block goes after the one before it, which keeps their order. A table as first
            // block also comes here and follows the field's paragraph.
            insertAfter = p.parent().insert_move_after(b, insertAfter);
            last = insertAfter;
        }
        // What is left in the holder is the emptied shell of a first paragraph whose content was
        // merged.
        m_doc.document_element().remove_child(holder);

        // A table at the end cannot take the remaining text, so the second half then stays a
        // paragraph of its own. For a fragment without blocks last is still p, and the two halves
        // are simply joined again.
        if (!value.keepLastParagraph && is(last, "p")) {
            moveContent(after, last);
            // A section that ended with the field's paragraph now ends with this one.
            if (pugi::xml_node sect = childOf(childOf(after, "pPr"), "sectPr")) {
                pugi::xml_node pPr = childOf(last, "pPr");
                if (!pPr)
                    pPr = last.prepend_child("w:pPr");
                // A paragraph can carry one section break; the one of the destination replaces one
                // the fragment brought.
                if (pugi::xml_node old = childOf(pPr, "sectPr"))
                    pPr.remove_child(old);
                pPr.append_move(sect);
            }
            after.parent().remove_child(after);
        }
    }

    // Unlike hasContent this also tests n itself, as a sibling of the mark may be the very node
    // that shows something.
    static bool hasContentNode(pugi::xml_node n)
    {
        for (pugi::xml_node c = n; c && c != nextAfterSubtree(n); c = nextInOrder(c)) {
            if (is(c, "t") && *c.text().get())
                return true;
            if (is(c, "drawing") || is(c, "pict") || is(c, "object") || is(c, "tab") || is(c, "br"))
                return true;
        }
        return false;
    }

    DocxPackage &m_pkg;
    QString m_part;
    pugi::xml_document &m_doc;
    const DocVariableHandler &m_handler;
    const MergeOptions &m_options;
};

// The whole part is one root, so a field may run across its paragraphs. Each part needs its own
// Merger, because relationships and messages go by the part.
void evaluatePart(DocxPackage &pkg, const QString &part, const DocVariableHandler &handler,
                  const MergeOptions &options)
{
    Merger merger(pkg, part, handler, options);
    merger.evaluate({pkg.xml(part).document_element()});
}

} // namespace

// ------------------------------------------------------------------ merge

void mailMerge(const DocxPackage &templ, DocxPackage &out, const DocVariableHandler &handler,
               const MergeOptions &options)
{
    // The work is done on a copy and templ stays unchanged; what out held before is replaced.
    out = templ.clone();
    const QString main = out.mainDocumentPart();
    pugi::xml_document &doc = out.xml(main);
    pugi::xml_node body = bodyOf(doc);
    if (!body)
        throw DocxError(QStringLiteral("the part %1 has no body").arg(main));
    // Headers and footers first: an error there leaves the body as the template has it.
    const bool anyRow = !options.rows || options.rows->first();
    // Headers and footers exist once for the whole output, so they are filled while the first row
    // is current. Without a row their fields stay unevaluated.
    if (anyRow)
        for (const QString &part : out.headerFooterParts())
            evaluatePart(out, part, handler, options);

    // The template's blocks, kept aside in the same document (nodes move only
    // within one); the body keeps its section properties only.
    pugi::xml_node blocks = doc.document_element().append_child("kest:blocks");
    // A destructor does the cleanup so that the helper element also goes away when a field is
    // malformed or the handler throws.
    struct Drop {
        pugi::xml_node node;
        ~Drop() { node.parent().remove_child(node); }
    } drop{blocks};
    // The body's own section properties must stay its last child; the copies are inserted in front
    // of them.
    pugi::xml_node sectPr;
    for (pugi::xml_node b = body.first_child(); b;) {
        const pugi::xml_node next = b.next_sibling();
        if (is(b, "sectPr"))
            sectPr = b;
        else
            blocks.append_move(b);
        b = next;
    }
    Merger merger(out, main, handler, options);
    // Evaluates just the blocks added for the current row. Blocks of earlier rows are not searched
    // again, so fields that remained in them do not pick up values of a later row.
    const auto oneCopy = [&] {
        std::vector<pugi::xml_node> copies;
        for (pugi::xml_node b = blocks.first_child(); b; b = b.next_sibling())
            copies.push_back(sectPr ? body.insert_copy_before(b, sectPr) : body.append_copy(b));
        merger.evaluate(copies);
    };
    if (options.rows) {
        // first() has already moved to the first row, hence the loop that asks for the next one
        // only after a copy.
        if (anyRow)
            do
                oneCopy();
            while (options.rows->next());
    } else {
        oneCopy();
    }
    // Without rows the body would be left with no block at all, so it gets one empty paragraph.
    bool hasBlock = false;
    for (pugi::xml_node b = body.first_child(); b; b = b.next_sibling())
        if (!is(b, "sectPr"))
            hasBlock = true;
    if (!hasBlock) {
        if (sectPr)
            body.insert_child_before("w:p", sectPr);
        else
            body.append_child("w:p");
    }
}

// Merges in place and once: options.rows is not used here. Each part is checked when its turn
// comes, so an error in a later part leaves the earlier ones merged.
void evaluateFields(DocxPackage &doc, const DocVariableHandler &handler, const MergeOptions &options)
{
    for (const QString &part : doc.headerFooterParts())
        evaluatePart(doc, part, handler, options);
    evaluatePart(doc, doc.mainDocumentPart(), handler, options);
}

// ------------------------------------------------------------------ fragments

namespace {

// Empties a blank package down to its section properties, ready for appendBlock. The node returned
// belongs to pkg and has to be used before pkg is moved away.
pugi::xml_node fragmentBody(DocxPackage &pkg)
{
    pugi::xml_node body = bodyOf(pkg.xml(pkg.mainDocumentPart()));
    // A blank package holds one empty paragraph before its section properties.
    for (pugi::xml_node b = body.first_child(); b;) {
        const pugi::xml_node next = b.next_sibling();
        if (!is(b, "sectPr"))
            body.remove_child(b);
        b = next;
    }
    return body;
}

// The section properties have to remain the last child of the body.
pugi::xml_node appendBlock(pugi::xml_node body, const char *name)
{
    if (pugi::xml_node sect = childOf(body, "sectPr"))
        return body.insert_child_before(name, sect);
    return body.append_child(name);
}

// w:sz counts half points, so 10.5 points become "21".
QString twipsHalfPoints(double points)
{
    return QString::number(qRound(points * 2));
}

} // namespace

// Qt's text document serves as the intermediate form: each of its blocks becomes a paragraph and
// each stretch of equal format a run. With matchDestination no formatting is written, and the
// missing run properties are what insertFragment looks for when it applies the field's own.
FieldValue rtfFragment(const QByteArray &rtf, bool matchDestination)
{
    DocxPackage pkg = DocxPackage::blank();
    pugi::xml_node body = fragmentBody(pkg);
    QTextDocument doc;
    text::readRtf(rtf, &doc);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        pugi::xml_node p = appendBlock(body, "w:p");
        if (!matchDestination) {
            const Qt::Alignment align = block.blockFormat().alignment();
            // Left alignment is the default and gets no element.
            const char *jc = (align & Qt::AlignHCenter) ? "center"
                             : (align & Qt::AlignRight) ? "right"
                             : (align & Qt::AlignJustify) ? "both" : nullptr;
            if (jc)
                p.append_child("w:pPr").append_child("w:jc").append_attribute("w:val") = jc;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid())
                continue;
            // Qt keeps a line break inside a block as a line separator character; each piece after
            // the first becomes a run that starts with w:br.
            const QStringList lines = frag.text().split(QChar::LineSeparator);
            for (int i = 0; i < lines.size(); ++i) {
                pugi::xml_node r = p.append_child("w:r");
                if (!matchDestination) {
                    const QTextCharFormat f = frag.charFormat();
                    // The elements are added in the order the schema prescribes for run
                    // properties, so a new one has to go in at its place in that order. When
                    // nothing applies, the empty element is removed again below.
                    pugi::xml_node rPr = r.append_child("w:rPr");
                    if (!f.fontFamilies().toStringList().isEmpty()) {
                        const QByteArray font = f.fontFamilies().toStringList().first().toUtf8();
                        pugi::xml_node fonts = rPr.append_child("w:rFonts");
                        fonts.append_attribute("w:ascii") = font.constData();
                        fonts.append_attribute("w:hAnsi") = font.constData();
                    }
                    if (f.fontWeight() >= QFont::Bold)
                        rPr.append_child("w:b");
                    if (f.fontItalic())
                        rPr.append_child("w:i");
                    if (f.fontStrikeOut())
                        rPr.append_child("w:strike");
                    // Qt gives a colour as "#ff0000", while w:color wants "FF0000". Text without a
                    // colour of its own gets no element and follows its style.
                    if (f.foreground().style() != Qt::NoBrush)
                        rPr.append_child("w:color").append_attribute("w:val") =
                            f.foreground().color().name().mid(1).toUpper().toUtf8().constData();
                    if (f.fontPointSize() > 0)
                        rPr.append_child("w:sz").append_attribute("w:val") =
                            twipsHalfPoints(f.fontPointSize()).toUtf8().constData();
                    if (f.fontUnderline())
                        rPr.append_child("w:u").append_attribute("w:val") = "single";
                    if (!rPr.first_child())
                        r.remove_child(rPr);
                }
                if (i > 0)
                    r.append_child("w:br");
                const QStringList pieces = lines[i].split(u'\t');
                for (int k = 0; k < pieces.size(); ++k) {
                    if (k > 0)
                        r.append_child("w:tab");
                    if (!pieces[k].isEmpty())
                        setText(r.append_child("w:t"), pieces[k]);
                }
            }
        }
    }
    return FieldValue::document(std::move(pkg), false, matchDestination);
}

// Being a single paragraph, it is merged into the paragraph of the field, so the break stands
// where the field was.
FieldValue pageBreakFragment()
{
    DocxPackage pkg = DocxPackage::blank();
    pugi::xml_node body = fragmentBody(pkg);
    appendBlock(body, "w:p").append_child("w:r").append_child("w:br").append_attribute("w:type") = "page";
    return FieldValue::document(std::move(pkg));
}

// Builds a document with one inline picture, widthEmu wide and with the height that keeps its
// proportions. Throws DocxError for other formats and for an image whose size cannot be read.
FieldValue pictureFragment(const QByteArray &image, qint64 widthEmu, bool keepLastParagraph)
{
    // The format is taken from the leading bytes of the data, since there is no file name to go
    // by.
    QByteArray format;
    if (image.startsWith("\x89PNG\r\n\x1a\n"))
        format = "png";
    else if (image.startsWith("\xff\xd8\xff"))
        format = "jpeg";
    else
        throw DocxError(QStringLiteral("the picture is neither JPEG nor PNG"));
    QBuffer buffer;
    buffer.setData(image);
    // The reader opens the buffer itself, and it is asked for nothing but the size.
    QImageReader reader(&buffer, format);
    const QSize size = reader.size();
    // Also guards the division by the width below.
    if (!size.isValid() || size.width() <= 0)
        throw DocxError(QStringLiteral("the picture cannot be read"));
    // A picture of 400 by 300 pixels at a width of 1800000 EMU gets a height of 1350000. The
    // calculation in double avoids an overflow of the product.
    const qint64 heightEmu = qint64(double(widthEmu) * size.height() / size.width());

    DocxPackage pkg = DocxPackage::blank();
    const QString ext = QString::fromLatin1(format);
    // A fixed name is enough in a blank package; the importer chooses an unused one when the
    // picture reaches its destination.
    const QString part = QStringLiteral("word/media/picture1.") + ext;
    pkg.setBytes(part, image);
    pkg.ensureDefaultContentType(ext, contentTypeOf(ext));
    const QString id = pkg.addRelationship(pkg.mainDocumentPart(), qs(RelImage), QStringLiteral("media/picture1.") + ext);
    pugi::xml_node body = fragmentBody(pkg);
    const QByteArray cx = QByteArray::number(widthEmu), cy = QByteArray::number(heightEmu);
    // The size appears twice, as the space in the line and as the extent of the shape, and both
    // must agree or the picture would be distorted. The importer replaces the id in r:embed with
    // the one it gets in the destination.
    const QByteArray xml =
        "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx + "\" cy=\"" + cy
        + "\"/><wp:docPr id=\"1\" name=\"Picture 1\"/><a:graphic><a:graphicData "
          "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"1\" "
          "name=\"picture1." + format + "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\""
        + id.toUtf8() + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
          "y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy + "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
          "</a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
    pugi::xml_document drawing;
    // pugixml does not resolve prefixes, so the element parses although it declares none of them.
    drawing.load_buffer(xml.constData(), size_t(xml.size()));
    appendBlock(body, "w:p").append_child("w:r").append_copy(drawing.first_child());
    return FieldValue::document(std::move(pkg), keepLastParagraph);
}

// Page width less the left and right margins. A page of 11906 twips with margins of 1134 leaves
// 9638, times 635 makes 6120130 EMU.
qint64 usableWidthEmu(const DocxPackage &doc)
{
    const pugi::xml_node body = bodyOf(doc.xml(doc.mainDocumentPart()));
    pugi::xml_node sect = childOf(body, "sectPr");
    // Without section properties at the end of the body the last ones found in a paragraph are
    // taken, as the loop does not stop at the first.
    if (!sect)
        for (pugi::xml_node n = body.first_child(); n && n != nextAfterSubtree(body); n = nextInOrder(n))
            if (is(n, "sectPr"))
                sect = n;
    // Twips to EMU: 914400 / 1440.
    const qint64 width = attr(childOf(sect, "pgSz"), "w").toLongLong();
    const pugi::xml_node margins = childOf(sect, "pgMar");
    // A missing margin reads as an empty string and counts as 0.
    const qint64 usable = width - attr(margins, "left").toLongLong() - attr(margins, "right").toLongLong();
    return (sect && width > 0 ? usable : 9638) * 635; // 17 cm when the section says nothing
}

// ------------------------------------------------------------------ markers

namespace {

// Removes each occurrence in the paragraphs under root and returns how many there were. The text
// may be spread over several runs, so it is searched in the joined text of a paragraph and cut out
// of the pieces.
int removeTextInPart(pugi::xml_node root, const QString &text)
{
    std::vector<pugi::xml_node> paragraphs;
    for (pugi::xml_node n = root; n; n = nextInOrder(n))
        if (is(n, "p"))
            paragraphs.push_back(n);
    int removed = 0;
    // Going backwards, a paragraph that is joined to the one before it, or that lies inside it,
    // has been dealt with already, so no later step uses a removed node.
    for (auto it = paragraphs.rbegin(); it != paragraphs.rend(); ++it) {
        pugi::xml_node p = *it;
        for (;;) {
            // Gathered anew in each round, because a removal changes the pieces and a joined
            // paragraph adds some. Text of a nested paragraph is left out, as that one has a turn
            // of its own.
            std::vector<pugi::xml_node> ts;
            QString all;
            for (pugi::xml_node n = p.first_child(); n && n != nextAfterSubtree(p); n = nextInOrder(n))
                if (is(n, "t") && ancestor(n, "p") == p) {
                    ts.push_back(n);
                    all += qs(n.text().get());
                }
            const qsizetype pos = all.lastIndexOf(text);
            if (pos < 0)
                break;
            ++removed;
            // The occurrence and one more character when the paragraph has one.
            const bool atEnd = pos + text.size() >= all.size();
            // For "#X" in the pieces "a#" and "Xbc" the range is 1 to 4: the first piece loses its
            // last character and the second its first two, which leaves "a" and "c".
            qsizetype from = pos, count = text.size() + (atEnd ? 0 : 1), offset = 0;
            for (pugi::xml_node t : ts) {
                QString s = qs(t.text().get());
                const qsizetype start = offset, stop = offset + s.size();
                offset = stop;
                const qsizetype a = std::max(from, start), b = std::min(from + count, stop);
                if (a < b) {
                    s.remove(a - start, b - a);
                    setText(t, s);
                }
            }
            // At the end of a paragraph the paragraph break counts as the one more character: an
            // empty paragraph disappears, and another one is joined with the next. This happens
            // only when the next element is a paragraph and not, say, a table.
            if (atEnd) {
                pugi::xml_node next = p.next_sibling();
                while (next && next.type() != pugi::node_element)
                    next = next.next_sibling();
                if (next && is(next, "p")) {
                    if (!hasContent(p)) {
                        p.parent().remove_child(p);
                        // p no longer exists, so the search in it has to end here.
                        break;
                    }
                    moveContent(next, p);
                    next.parent().remove_child(next);
                }
            }
        }
    }
    return removed;
}

} // namespace

int removeText(DocxPackage &doc, const QString &text)
{
    // An empty text is found in each round, so the search loop might not come to an end.
    if (text.isEmpty())
        return 0;
    int removed = removeTextInPart(doc.xml(doc.mainDocumentPart()).document_element(), text);
    for (const QString &part : doc.headerFooterParts())
        removed += removeTextInPart(doc.xml(part).document_element(), text);
    return removed;
}

// One line per paragraph in document order, including those in table cells. A paragraph nested in
// another one, as in a text box, gets a line of its own, and its text is not repeated in the outer
// line.
QString bodyText(const DocxPackage &doc)
{
    QStringList lines;
    const pugi::xml_node body = bodyOf(doc.xml(doc.mainDocumentPart()));
    for (pugi::xml_node n = body.first_child(); n && n != nextAfterSubtree(body); n = nextInOrder(n))
        if (is(n, "p")) {
            QString line;
            for (pugi::xml_node t = n.first_child(); t && t != nextAfterSubtree(n); t = nextInOrder(t))
                if (is(t, "t") && ancestor(t, "p") == n)
                    line += qs(t.text().get());
                else if (is(t, "tab"))
                    line += u'\t';
            lines << line;
        }
    return lines.join(u'\n');
}

} // namespace kest::docx
