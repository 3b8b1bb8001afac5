#!/usr/bin/python3
"""Compares `kuvet cfb props --json` with independent readers of property
sets, field by field:

    props_check.py KUVET FILE...

  - libgsf (Gsf.DocMetaData through python3-gi): every property libgsf
    names, in the first section of each stream;
  - olefile's get_metadata(): the scalar fields it decodes (its strings are
    bytes in the set's code page, decoded here with Python's codecs);
  - for .msi files, `msiinfo suminfo` (msitools) when it is installed.

Prints "OK" and exits 0, or prints every difference and exits 1.  A reader
that is missing is named on standard error and skipped."""
import datetime
import json
import os
import shutil
import subprocess
import sys

SUMMARY = 'F29F85E0-4FF9-1068-AB91-08002B27B3D9'
DOCSUMMARY = 'D5CDD502-2E9C-101B-9397-08002B2CF9AE'

# libgsf's names for the properties of the two well-known sections.
GSF_SUMMARY = {1: 'msole:codepage', 2: 'dc:title', 3: 'dc:subject', 4: 'dc:creator',
               5: 'dc:keywords', 6: 'dc:description', 7: 'meta:template',
               8: 'gsf:last-saved-by', 9: 'meta:editing-cycles', 11: 'gsf:last-printed',
               12: 'meta:creation-date', 13: 'dc:date', 14: 'gsf:page-count',
               15: 'gsf:word-count', 16: 'gsf:character-count', 18: 'meta:generator',
               19: 'gsf:security'}
GSF_DOCSUMMARY = {1: 'msole:codepage', 2: 'gsf:category', 3: 'gsf:presentation-format',
                  4: 'gsf:byte-count', 5: 'gsf:line-count', 6: 'gsf:paragraph-count',
                  7: 'gsf:slide-count', 8: 'gsf:note-count', 9: 'gsf:hidden-slide-count',
                  10: 'gsf:MM-clip-count', 11: 'gsf:scale', 12: 'gsf:heading-pairs',
                  13: 'gsf:document-parts', 14: 'gsf:manager', 15: 'dc:publisher',
                  16: 'gsf:links-dirty', 17: 'msole:unknown-doc-17',
                  19: 'msole:unknown-doc-19', 22: 'msole:unknown-doc-22',
                  23: 'msole:unknown-doc-23'}

# olefile's attribute names by property id.
OLE_SUMMARY = {1: 'codepage', 2: 'title', 3: 'subject', 4: 'author', 5: 'keywords',
               6: 'comments', 7: 'template', 8: 'last_saved_by', 9: 'revision_number',
               10: 'total_edit_time', 11: 'last_printed', 12: 'create_time',
               13: 'last_saved_time', 14: 'num_pages', 15: 'num_words', 16: 'num_chars',
               18: 'creating_application', 19: 'security'}
OLE_DOCSUMMARY = {1: 'codepage_doc', 2: 'category', 3: 'presentation_target', 4: 'bytes',
                  5: 'lines', 6: 'paragraphs', 7: 'slides', 8: 'notes', 9: 'hidden_slides',
                  10: 'mm_clips', 11: 'scale_crop', 14: 'manager', 15: 'company',
                  16: 'links_dirty', 17: 'chars_with_spaces', 19: 'shared_doc',
                  22: 'hlinks_changed', 23: 'version', 26: 'content_type',
                  27: 'content_status', 28: 'language', 29: 'doc_version'}

PY_CODECS = {1252: 'cp1252', 932: 'cp932', 10000: 'mac_roman', 65001: 'utf-8',
             28591: 'latin-1', 20127: 'ascii', 1200: 'utf-16-le'}


def kuvet_props(kuvet, path):
    out = subprocess.run([kuvet, 'cfb', 'props', '--json', path], capture_output=True)
    if out.returncode != 0:
        return None, 'kuvet cfb props failed: %s' % out.stderr.decode(errors='replace')
    doc = json.loads(out.stdout)
    sections = {}
    for stream in doc['streams']:
        if stream['sections']:
            first = stream['sections'][0]
            sections[first['fmtid']] = first
    return sections, None


def known_code_page(code_page):
    return code_page & 0xFFFF in (1200, 1252, 932, 10000, 65001, 28591, 20127)


def filetime_datetime(filetime):
    return datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=filetime // 10)


def gsf_string(value):
    # g_strdup_value_contents of a string: quoted, C escapes, octal bytes.
    out = ''
    for b in value.encode('utf-8'):
        c = chr(b)
        if c in '"\\':
            out += '\\' + c
        elif c == '\n':
            out += '\\n'
        elif 0x20 <= b < 0x7F:
            out += c
        else:
            out += '\\%03o' % b
    return '"' + out + '"'


def gsf_render(value):
    if isinstance(value, bool):
        return 'TRUE' if value else 'FALSE'
    if isinstance(value, str):
        return gsf_string(value)
    if isinstance(value, dict) and 'utc' in value:
        return value['utc']
    return str(value)


def compare_gsf(path, sections, problems):
    try:
        import gi
        gi.require_version('Gsf', '1')
        from gi.repository import Gsf
    except (ImportError, ValueError):
        print('props_check: python3-gi with gir1.2-gsf-1 is missing: libgsf skipped',
              file=sys.stderr)
        return
    infile = Gsf.InfileMSOle.new(Gsf.InputStdio.new(path))
    for stream, fmtid, names in (('\x05SummaryInformation', SUMMARY, GSF_SUMMARY),
                                 ('\x05DocumentSummaryInformation', DOCSUMMARY, GSF_DOCSUMMARY)):
        child = infile.child_by_name(stream)
        if child is None or fmtid not in sections:
            continue
        meta = Gsf.DocMetaData.new()
        meta.read_from_msole(child)
        ours = {p['id']: p for p in sections[fmtid]['properties']}
        for pid, name in names.items():
            prop = meta.lookup(name)
            if prop is None:
                if pid in ours and pid != 10:
                    problems.append('%s: %s: kuvet has property %d, libgsf has no %s' %
                                    (path, stream[1:], pid, name))
                continue
            if pid not in ours:
                problems.append('%s: %s: libgsf has %s, kuvet no property %d' %
                                (path, stream[1:], name, pid))
                continue
            theirs = prop.get_val()
            mine = ours[pid]['value']
            if not known_code_page(sections[fmtid]['codePage']):
                continue  # libgsf falls back to Latin-1 where iconv lacks the code page
            if isinstance(mine, dict) and 'filetime' in mine and 'utc' not in mine:
                continue  # not a date (0, or a duration): libgsf's time is of no meaning
            if isinstance(theirs, Gsf.Timestamp):
                theirs, mine = theirs.as_string(), gsf_render(mine)
            elif isinstance(theirs, Gsf.DocPropVector):
                theirs = theirs.as_string()
                mine = ''.join(gsf_render(v) + ',' for v in mine)
            if theirs != mine:
                problems.append('%s: %s: %s is %r for libgsf, %r for kuvet' %
                                (path, stream[1:], name, theirs, mine))


def compare_olefile(path, sections, problems):
    try:
        import olefile
    except ImportError:
        print('props_check: python3-olefile is missing: olefile skipped', file=sys.stderr)
        return
    meta = olefile.OleFileIO(path).get_metadata()
    for fmtid, names in ((SUMMARY, OLE_SUMMARY), (DOCSUMMARY, OLE_DOCSUMMARY)):
        if fmtid not in sections:
            continue
        section = sections[fmtid]
        codec = PY_CODECS.get(section['codePage'], 'cp1252')
        ours = {p['id']: p for p in section['properties']}
        for pid, attr in names.items():
            theirs = getattr(meta, attr)
            if theirs is None:
                continue
            mine = ours.get(pid, {}).get('value')
            if isinstance(theirs, bytes):
                theirs = theirs.decode(codec, errors='replace')
            elif isinstance(theirs, datetime.datetime) and isinstance(mine, dict):
                mine = filetime_datetime(mine['filetime'])
            elif isinstance(mine, dict) and 'filetime' in mine:
                mine = mine['filetime'] // 10000000  # olefile gives the editing time in seconds
            if attr.startswith('codepage') and isinstance(mine, int):
                mine &= 0xFFFF
                theirs &= 0xFFFF
            if theirs != mine:
                problems.append('%s: %s is %r for olefile, %r for kuvet' %
                                (path, attr, theirs, mine))


def compare_msiinfo(path, sections, problems):
    if not path.endswith('.msi'):
        return
    if shutil.which('msiinfo') is None:
        print('props_check: msiinfo (msitools) is missing: msiinfo skipped', file=sys.stderr)
        return
    out = subprocess.run(['msiinfo', 'suminfo', path], capture_output=True, text=True).stdout
    labels = {'Title': 2, 'Subject': 3, 'Author': 4, 'Keywords': 5, 'Comments': 6,
              'Template': 7, 'Last author': 8, 'Revision number (UUID)': 9, 'Pages': 14,
              'Words': 15, 'Characters': 16, 'Application': 18, 'Security': 19}
    ours = {p['id']: p['value'] for p in sections.get(SUMMARY, {}).get('properties', [])}
    for line in out.splitlines():
        label, _, value = line.partition(': ')
        if label in labels:
            mine = ours.get(labels[label])
            if str(mine) != value:
                problems.append('%s: msiinfo %s is %r, kuvet %r' % (path, label, value, mine))


def main():
    kuvet, files = sys.argv[1], sys.argv[2:]
    problems = []
    for path in files:
        sections, error = kuvet_props(kuvet, path)
        if error:
            problems.append('%s: %s' % (path, error))
            continue
        compare_gsf(path, sections, problems)
        compare_olefile(path, sections, problems)
        compare_msiinfo(path, sections, problems)
    for p in problems:
        print(p)
    if problems:
        return 1
    print('OK')
    return 0


if __name__ == '__main__':
    sys.exit(main())
