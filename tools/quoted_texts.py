#!/usr/bin/env python3
"""Developer check: collect every (id, English text) pair that the design
documents quote for the launcher's UI texts and compare them with
launcher/src/strings/texts_english.cc.

Usage: tools/quoted_texts.py DOC_DIR [--dump] [--unquoted]

Forms recognised:
  * table rows under a header "| Id | English text | ... |":  | 415 | "…" | … |
  * running text: text 387 ("…"), text 317 "…", text 318 (English "…"),
    lists that go on after one: text 0 ("Play"), 1 ("Achievements"), …
  * the quote before the id: "Reveal secret" (text 423)
Quotes starting with "##" are widget identifiers, not texts.
Not run by CI: it is a tool for developers editing the text tables.
"""
import glob
import os
import re
import sys

QUOTE = r'"((?:[^"\\]|\\.)*)"'
# "text N" / "texts N" then the quote, directly or in parentheses, perhaps
# after the word English.
AFTER = re.compile(r'\b[Tt]exts? +(\d{1,3})\b' + r'(?: *\(| +)(?:English +|in English:? +)?' + QUOTE)
# a list continuing after a match: ", 1 ("Achievements")" / " and 2 ("…")"
CONT = re.compile(r'\)?(?:,| and| or|;)? *(?:and |or )?(\d{1,3}) *\((?:English +)?' + QUOTE)
BEFORE = re.compile(QUOTE + r' *\((?:English +)?texts? +(\d{1,3})\b')
# an id followed by its quote inside a table cell or a list of texts:
# | 396 "All up to date" |, rate limited: 241 "…", Texts (id, English): 1 "…"
BARE = re.compile(r'(?:^|[|;:,/(]|\bor|\band|\botherwise|\belse|\blabel|\bLines|\bsummary|\bdetails|\bchoices|\btitle|\bsubtitle|\bhint|") *(\d{1,3}) +' + QUOTE)
SEMI = re.compile(r'; *(\d{1,3}): +' + QUOTE)
# items of a list under "Texts … (English):" — "- 609: "…""
ITEM = re.compile(r'^ *- *(\d{1,3}): +' + QUOTE)
# "text 308 formatted with "…" and "…" (English "…")"
ENGLISH = re.compile(r'\b[Tt]exts? +(\d{1,3})\b(?:(?!\b[Tt]exts? +\d).){0,240}?\(English +' + QUOTE)
# lines that name texts by id outside tables
TEXT_LINE = re.compile(r'\b(?:[Tt]exts?|label|Lines|summary|details|choices|title|hint)\b')
# tables whose cells name texts by id
HEADER_WORDS = ('title', 'label', 'summary', 'details', 'text', 'subtitle',
                'lines', 'description')
ROW = re.compile(r'^\| *(\d{1,3}) *\| *' + QUOTE + r' *\|')


def unescape(s):
    return s.replace('\\n', '\n').replace('\\"', '"')


def collect(doc_dir):
    pairs = []  # (id, text, file, line)
    for path in sorted(glob.glob(os.path.join(doc_dir, 'piece-0*.md'))):
        name = os.path.basename(path)
        lines = open(path, encoding='utf-8').read().split('\n')
        in_text_table = False
        header = None  # cells of the current table's header, None outside tables
        list_head = ''  # the paragraph line a list of items stands under
        for no, line in enumerate(lines, 1):
            if line.strip() and not line.lstrip().startswith('-'):
                list_head = line
            m = ITEM.match(line)
            if m and re.match(r'\s*Texts\b', list_head):
                pairs.append((int(m.group(1)), unescape(m.group(2)), name, no))
                for c in SEMI.finditer(line, m.end()):
                    pairs.append((int(c.group(1)), unescape(c.group(2)), name, no))
            if line.strip().startswith('|'):
                cells = [c.strip().lower() for c in line.strip().strip('|').split('|')]
                if header is None:
                    header = cells
                if len(cells) >= 2 and cells[0] == 'id' and 'english text' in cells[1]:
                    in_text_table = True
                    continue
                if in_text_table:
                    m = ROW.match(line)
                    if m:
                        pairs.append((int(m.group(1)), unescape(m.group(2)), name, no))
            else:
                in_text_table = False
                header = None
            for m in AFTER.finditer(line):
                pairs.append((int(m.group(1)), unescape(m.group(2)), name, no))
                pos = m.end() + 1  # past the closing quote
                while True:
                    c = CONT.match(line, pos)
                    if not c:
                        break
                    pairs.append((int(c.group(1)), unescape(c.group(2)), name, no))
                    pos = c.end() + 1
            bare_ok = TEXT_LINE.search(line) or (
                header is not None and not any('slot' in c for c in header) and
                any(w in c for c in header for w in HEADER_WORDS))
            for m in (BARE.finditer(line) if bare_ok else ()):
                pairs.append((int(m.group(1)), unescape(m.group(2)), name, no))
            for m in ENGLISH.finditer(line):
                pairs.append((int(m.group(1)), unescape(m.group(2)), name, no))
            for m in BEFORE.finditer(line):
                pairs.append((int(m.group(2)), unescape(m.group(1)), name, no))
    # "##…" are widget identifiers; two lower-case letters are language codes
    # listed beside language ids
    return [p for p in pairs
            if not p[1].startswith('##') and not re.fullmatch(r'[a-z]{2}', p[1])]


def c_unescape(s):
    out, i = [], 0
    while i < len(s):
        ch = s[i]
        if ch == '\\' and i + 1 < len(s):
            n = s[i + 1]
            out.append({'n': '\n', 't': '\t', '"': '"', '\\': '\\'}.get(n, n))
            i += 2
        else:
            out.append(ch)
            i += 1
    return ''.join(out)


def read_table(path):
    table = {}
    text = open(path, encoding='utf-8').read()
    # entries may be split over several adjacent string literals
    for m in re.finditer(r'\{(\d+), *((?:"(?:[^"\\]|\\.)*"\s*)+)\}', text):
        parts = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2))
        table[int(m.group(1))] = c_unescape(''.join(parts))
    return table


def ranges(ids):
    out, ids = [], sorted(ids)
    i = 0
    while i < len(ids):
        j = i
        while j + 1 < len(ids) and ids[j + 1] == ids[j] + 1:
            j += 1
        out.append(str(ids[i]) if i == j else f'{ids[i]}-{ids[j]}')
        i = j + 1
    return ', '.join(out)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    doc_dir = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    table = read_table(os.path.join(root, 'launcher/src/strings/texts_english.cc'))
    pairs = collect(doc_dir)
    by_id = {}
    for tid, text, f, no in pairs:
        by_id.setdefault(tid, {}).setdefault(text, []).append(f'{f}:{no}')
    if '--dump' in sys.argv:
        for tid in sorted(by_id):
            for text, where in by_id[tid].items():
                print(f'{tid}\t{text!r}\t{where[0]}')
    status = 0
    for tid in sorted(by_id):
        texts = by_id[tid]
        if len(texts) > 1:
            print(f'CONFLICT {tid}:')
            for text, where in texts.items():
                print(f'    {text!r}  at {", ".join(where[:4])}')
            status = 1
        if tid not in table:
            print(f'MISSING {tid}: quoted {list(texts)!r}')
            status = 1
        elif table[tid] not in texts:
            print(f'DIFFERS {tid}: table {table[tid]!r} quoted {list(texts)!r}')
            status = 1
    if '--unquoted' in sys.argv:
        print('UNQUOTED', ranges(set(table) - set(by_id)))
    return status


if __name__ == '__main__':
    sys.exit(main())
