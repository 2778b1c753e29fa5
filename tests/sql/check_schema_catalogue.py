#!/usr/bin/env python3
"""Checks a database against the schema catalogue of the design notes.

Usage: check_schema_catalogue.py <schema-catalogue.md> [psql connection options...]

Every table of the catalogue's "Tables" section that is a permanent table
(session and temporary tables are left out: the program creates them itself)
must exist with every column the catalogue lists for it. Prints what is
missing and exits with 1 when anything is; prints a summary otherwise.
"""
import re
import subprocess
import sys

# Tables the program creates in its own sessions, or only ever drops.
SESSION_TABLES = {
    'presign', 'rec', 'tmp_oeutoclean', 'tmp_tmpad', 'tmp_tmpoe', 'tmp_tmpshinoeu',
    'tmp_tmpshinterr', 'tmpdd', 'tmpdd2', 'tmpexportworklist',
}


def catalogue_columns(path):
    text = open(path, encoding='utf-8').read()
    body = text[text.index('\n## Tables'):text.index('\n## Views')]
    tables, current = {}, None
    for line in body.split('\n'):
        m = re.match(r'^### (\S+)', line)
        if m:
            current = m.group(1)
            tables[current] = []
        elif current and line.startswith('| `'):
            tables[current].append(line.split('|')[1].strip().strip('`'))
    return {t: cols for t, cols in tables.items() if t not in SESSION_TABLES}


def database_columns(psql_args):
    sql = ("SELECT table_schema || '.' || table_name, column_name FROM information_schema.columns "
           "WHERE table_schema IN ('public', 'audit')")
    out = subprocess.run(['psql', '-X', '-A', '-t', '-F', '\t', '-c', sql] + psql_args,
                         check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        table, column = line.split('\t')
        found.setdefault(table, set()).add(column)
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    expected = catalogue_columns(sys.argv[1])
    found = database_columns(sys.argv[2:])
    missing = []
    columns = 0
    for table, cols in sorted(expected.items()):
        qualified = table if '.' in table else 'public.' + table
        have = found.get(qualified)
        if have is None:
            missing.append(f'table {qualified}')
            continue
        for col in cols:
            columns += 1
            if col not in have:
                missing.append(f'column {qualified}.{col}')
    for m in missing:
        print('missing', m)
    print(f'{len(expected)} tables, {columns} columns of the catalogue checked; {len(missing)} missing')
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
