#!/usr/bin/env python3
"""Writes data/checkri.xml, the rule file of the integrity checks window, from
sql/upgradedb.sql and sql/upgradedb-annuaire.sql.

One check per foreign key the upgrade adds (zel_foreignkey): the upgrade adds a
key NOT VALID when older rows already point nowhere, and such a key cannot be
validated until those rows are gone. Each check counts the rows, lists them with
the keys of the records they belong to, and, where the key's ON DELETE says what
the server does to a row whose parent goes (SET NULL, or CASCADE of a row that
carries no amount), repairs them the same way. The checks of links the schema
holds without a key and of duplicates follow, written by hand in EXTRA_CHECKS.

Run it again after adding a foreign key to the upgrade:
    scripts/make-checkri.py            (writes data/checkri.xml)
"""

import os
import re
import sys
from xml.sax.saxutils import quoteattr

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UPGRADES = [os.path.join(ROOT, "sql", name) for name in ("upgradedb.sql", "upgradedb-annuaire.sql")]
OUTPUT = os.path.join(ROOT, "data", "checkri.xml")

# The columns that open a record window on a double click in the list.
RECORD_KEYS = ["idoeu", "idad", "idagreement", "idgroupe", "idbmdoc"]
# CASCADE keys whose rows hold amounts: listed, never deleted by a repair; the
# user decides what becomes of a payment or an invoice line without its invoice.
NO_DELETE = {("bmdocitem", "idbmdoc"), ("bmdocspayments", "idbmdoc")}


def parse(text, columns, pkeys, fkeys):
    """Adds the tables' columns and primary keys, and the foreign keys in file order."""
    current = None
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"\s*CREATE TABLE IF NOT EXISTS (\w+) \($", line)
        if m:
            current = m.group(1)
            first = re.match(r"\s*(\w+) ", lines[i + 1])
            columns.setdefault(current, []).append(first.group(1))
            continue
        m = re.match(r"\s*ALTER TABLE (\w+)$", line)
        if m:
            current = m.group(1)
            columns.setdefault(current, [])
            continue
        m = re.match(r"\s*ADD COLUMN IF NOT EXISTS (\w+) ", line)
        if m and current:
            if m.group(1) not in columns[current]:
                columns[current].append(m.group(1))
            continue
        m = re.search(r"zel_primarykey\('(\w+)', '(\w+)'\)", line)
        if m:
            pkeys[m.group(1)] = m.group(2)
    # Calls may span lines; the table may be a list of an unnest.
    body = text[text.index("PERFORM zel_foreignkey("):]
    call = re.compile(r"PERFORM zel_foreignkey\((\w+|'\w+'),\s*'(\w+)',\s*'(\w+)',\s*'(\w+)',\s*'([A-Z ]+)'\)"
                      r"(\s*FROM unnest\(ARRAY\[([^\]]*)\]\) AS \w+)?", re.S)
    for m in call.finditer(body):
        tables = ([t.strip().strip("'") for t in m.group(7).split(",")] if m.group(6)
                  else [m.group(1).strip("'")])
        for t in tables:
            fkeys.append((t, m.group(2), m.group(3), m.group(4), m.group(5)))


def cdata(sql):
    return "<![CDATA[\n" + sql + "\n]]>"


def action(caption, caption_en, hint, hint_en, kind, sql):
    return ("    <action caption=%s caption_en=%s hint=%s hint_en=%s type=%s>%s</action>\n"
            % (quoteattr(caption), quoteattr(caption_en), quoteattr(hint), quoteattr(hint_en), quoteattr(kind),
               cdata(sql)))


def check(name, name_en, hint, hint_en, count_sql, actions):
    return ("  <query>\n    <search name=%s name_en=%s hint=%s hint_en=%s>%s</search>\n%s  </query>\n"
            % (quoteattr(name), quoteattr(name_en), quoteattr(hint), quoteattr(hint_en), cdata(count_sql),
               "".join(actions)))


def key_check(columns, pkeys, t, col, ref, refcol, ondelete):
    where = "t.%s IS NOT NULL AND NOT EXISTS (SELECT 1 FROM %s r WHERE r.%s = t.%s)" % (col, ref, refcol, col)
    # The row's own key and the records it belongs to; the lost reference under
    # another name, so that a double click does not open a record that is gone.
    # A table without a primary key is shown whole.
    shown = []
    pk = pkeys.get(t)
    if pk and pk != col:
        shown.append("t." + pk)
    if pk:
        shown += ["t." + c for c in RECORD_KEYS if c in columns[t] and c != col and c != pk]
    else:
        shown += ["t." + c for c in columns[t] if c != col]
    shown.append("t.%s AS %s_absent" % (col, col))
    order = " ORDER BY t." + pk if pk and pk != col else ""
    actions = [action("Voir les lignes", "Show the rows",
                      "Liste ces lignes de %s" % t, "Lists these rows of %s" % t, "cte",
                      "SELECT %s FROM %s t WHERE %s%s" % (", ".join(shown), t, where, order))]
    if ondelete == "SET NULL":
        actions.append(action("Vider la référence", "Clear the reference",
                              "Met %s à vide dans ces lignes, comme la suppression d'une ligne de %s." % (col, ref),
                              "Sets %s to null in these rows, as deleting a row of %s does." % (col, ref), "exec",
                              "UPDATE %s t SET %s = NULL WHERE %s" % (t, col, where)))
    elif ondelete == "CASCADE" and (t, col) not in NO_DELETE:
        actions.append(action("Supprimer les lignes", "Delete the rows",
                              "Supprime ces lignes de %s, comme la suppression d'une ligne de %s." % (t, ref),
                              "Deletes these rows of %s, as deleting a row of %s does." % (t, ref), "exec",
                              "DELETE FROM %s t WHERE %s" % (t, where)))
    return check("Référence perdue : %s.%s → %s" % (t, col, ref),
                 "Lost reference: %s.%s → %s" % (t, col, ref),
                 "Lignes de %s dont %s ne désigne aucune ligne de %s : la clé ne peut être validée tant qu'elles "
                 "existent." % (t, col, ref),
                 "Rows of %s whose %s names no row of %s: the key cannot be validated while they exist."
                 % (t, col, ref),
                 "SELECT COUNT(*) AS cnt FROM %s t WHERE %s" % (t, where), actions)


def duplicate_check(t, pk, cols, name, name_en, repair):
    """Rows of t equal on cols; the repair keeps the one with the lowest pk."""
    same = " AND ".join("d.%s = t.%s" % (c, c) for c in cols)
    dup = "EXISTS (SELECT 1 FROM %s d WHERE %s AND d.%s < t.%s)" % (t, same, pk, pk)
    keys = ", ".join("t." + c for c in cols)
    actions = [action("Voir les doublons", "Show the duplicates",
                      "Liste les lignes en double de %s (la première gardée exceptée)" % t,
                      "Lists the duplicate rows of %s (the first one kept excepted)" % t, "cte",
                      "SELECT t.%s, %s FROM %s t WHERE %s ORDER BY %s, t.%s" % (pk, keys, t, dup, keys, pk))]
    if repair:
        actions.append(action("Supprimer les doublons", "Delete the duplicates",
                              "Supprime les lignes en double de %s et garde la première de chacune." % t,
                              "Deletes the duplicate rows of %s and keeps the first of each." % t, "exec",
                              "DELETE FROM %s t WHERE %s" % (t, dup)))
    return check(name, name_en,
                 "Lignes en double de %s sur %s : la clé unique ne peut être ajoutée." % (t, ", ".join(cols)),
                 "Duplicate rows of %s on %s: the unique key cannot be added." % (t, ", ".join(cols)),
                 "SELECT COUNT(*) AS cnt FROM %s t WHERE %s" % (t, dup), actions)


def code_link_check(col, ref, refcol, name, name_en, hint, hint_en):
    """Rows of oad (no key, no primary key) whose code names no row of ref."""
    where = ("NULLIF(TRIM(t.%s), '') IS NOT NULL AND NOT EXISTS (SELECT 1 FROM %s r WHERE r.%s = t.%s)"
             % (col, ref, refcol, col))
    actions = [
        action("Voir les lignes", "Show the rows", "Liste ces lignes de oad", "Lists these rows of oad", "cte",
               "SELECT t.cocv, t.codecle FROM oad t WHERE %s ORDER BY t.cocv, t.codecle" % where),
        action("Supprimer les lignes", "Delete the rows",
               "Supprime ces liens, qui ne relient rien.", "Deletes these links, which link nothing.", "exec",
               "DELETE FROM oad t WHERE %s" % where),
    ]
    return check(name, name_en, hint, hint_en, "SELECT COUNT(*) AS cnt FROM oad t WHERE %s" % where, actions)


def extra_checks():
    out = [
        code_link_check("cocv", "oeu", "cocv", "Liens par code sans œuvre (oad.cocv)",
                        "Code links without a work (oad.cocv)",
                        "Liens ayant droit - œuvre dont le code d'œuvre ne désigne aucune œuvre",
                        "Rights holder - work links whose work code names no work"),
        code_link_check("codecle", "ad", "codecle", "Liens par code sans ayant droit (oad.codecle)",
                        "Code links without a rights holder (oad.codecle)",
                        "Liens ayant droit - œuvre dont le code d'ayant droit ne désigne aucun ayant droit",
                        "Rights holder - work links whose holder code names no rights holder"),
        duplicate_check("oegroupes", "idoegroupe", ["idgroupe", "idoeu"], "Œuvres en double dans un groupe",
                        "Works twice in a group", True),
        duplicate_check("agreementsgroups", "idagreementgroup", ["idagreement", "idgroupe"],
                        "Groupes en double dans un contrat", "Groups twice in an agreement", True),
        duplicate_check("groupesadlink", "id_groupesadlink", ["idadgroupe", "idadmembre"],
                        "Membres en double dans un groupe d'ayants droit", "Members twice in a rights holder group",
                        True),
        # An invoice line holds an amount: the user chooses which one stays.
        duplicate_check("bmdocitem", "idbmdocitem", ["idbmdoc", "idoeu"], "Œuvres en double dans une facture",
                        "Works twice in an invoice", False),
    ]
    return out


def main():
    columns, pkeys, fkeys = {}, {}, []
    for path in UPGRADES:
        with open(path, encoding="utf-8") as f:
            parse(f.read(), columns, pkeys, fkeys)
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n',
             "<!-- Integrity checks of the database, written by scripts/make-checkri.py from the upgrade scripts:\n"
             "     do not edit by hand. A \"cte\" action is a whole statement whose rows the window lists. -->\n",
             "<queries>\n"]
    for t, col, ref, refcol, ondelete in fkeys:
        if t not in columns or ref not in columns:
            sys.exit("make-checkri: unknown table in key %s.%s -> %s" % (t, col, ref))
        parts.append(key_check(columns, pkeys, t, col, ref, refcol, ondelete))
    parts += extra_checks()
    parts.append("</queries>\n")
    with open(OUTPUT, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(parts))
    print("%s: %d keys, %d other checks" % (os.path.relpath(OUTPUT, ROOT), len(fkeys), len(extra_checks())))


if __name__ == "__main__":
    main()
