#!/usr/bin/env python3
"""Writes the reference of every kind's objects (docs/settings.md) from a module listing
(qzplatform --list) and the notes of docs/settings-notes.tsv: meaning, unit, range and default of
each object, from the object's own metadata where it has them and from the notes otherwise.
Exits 1, naming each, when an object has no meaning, when a note repeats a unit or default that
the metadata already says, or when a note names an object that no module declares.

    settingsref.py LISTING NOTES > section.md
"""
import re
import sys

META = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


def unquote(text):
    if text.startswith('"'):
        return re.sub(r'\\(.)', r'\1', text[1:-1])
    return text


def read_listing(path):
    """[(module, where, [(kind, [(object, role, type, {meta})])])]"""
    modules = []
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        if line.startswith('module '):
            name = line.split()[1]
            origin = line[line.index('(') + 1:-1]
            if origin.startswith('plug-in '):
                where = 'plug-in `' + re.sub(r'^lib|\.so$', '', origin.split('/')[-1].split(',')[0]) + '`'
            else:
                where = 'the `visuals` program'
            modules.append((name, where, []))
        elif line.startswith('  kind '):
            modules[-1][2].append((line.split()[1], []))
        elif re.match(r'^    \d', line):
            fields = line.split(None, 4)
            meta = {k: unquote(v) for k, v in META.findall(fields[4] if len(fields) > 4 else '')}
            modules[-1][2][-1][1].append((fields[1], fields[2], fields[3], meta))
    return modules


def read_notes(path):
    notes = {}
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.rstrip('\n')
        if not line or line.startswith('#'):
            continue
        fields = line.split('\t')
        if len(fields) != 5:
            sys.exit(f'{path}:{number}: five tab-separated columns expected')
        kind, obj, unit, default, meaning = fields
        notes[(kind, obj)] = (number, unit, default, meaning)
    return notes


def cell(text):
    return text.replace('|', '\\|')


def main():
    listing, notes_path = sys.argv[1:3]
    notes = read_notes(notes_path)
    errors = []
    out = []
    used = set()
    for module, where, kinds in read_listing(listing):
        for kind, objects in kinds:
            out += ['', f'**{kind}** ({where}, module {module})', '',
                    '| Object | Role | Type | Unit | Range | Default | Meaning |',
                    '|---|---|---|---|---|---|---|']
            for obj, role, type_, meta in objects:
                number, unit, default, meaning = notes.get((kind, obj), (0, '-', '-', '-'))
                used.add((kind, obj))
                where_note = f'{notes_path}:{number}: {kind}.{obj}'
                if unit != '-' and 'unit' in meta:
                    errors.append(f'{where_note}: the metadata says the unit ("{meta["unit"]}")')
                if default != '-' and 'default' in meta:
                    errors.append(f'{where_note}: the metadata says the default ({meta["default"]})')
                if meaning == '-':
                    meaning = meta.get('description', '')
                if not meaning:
                    errors.append(f'{notes_path}: {kind}.{obj} has no meaning: add a note, or a '
                                  'description to its metadata')
                unit = meta.get('unit', '' if unit == '-' else unit)
                default = meta.get('default', '' if default == '-' else default)
                bounds = [meta.get('min'), meta.get('max')]
                span = (f'{bounds[0]} to {bounds[1]}' if all(bounds) else
                        f'from {bounds[0]}' if bounds[0] else f'up to {bounds[1]}' if bounds[1] else '')
                out.append(f'| `{obj}` | {role} | {type_} | {cell(unit)} | {span} | '
                           f'{cell(default)} | {cell(meaning)} |')
    for (kind, obj), (number, *_rest) in notes.items():
        if (kind, obj) not in used:
            errors.append(f'{notes_path}:{number}: {kind}.{obj}: no module declares it')
    if errors:
        sys.exit('\n'.join(errors))
    print('\n'.join(out[1:]))


if __name__ == '__main__':
    main()
